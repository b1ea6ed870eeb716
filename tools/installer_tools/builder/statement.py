"""The builder's provenance statement: the installer it wrote, what that was made from, and the
options given (the statement's shape is in installer_tools.provenance).

The statement is written beside its destination and put in place right after the installer: a
refused build leaves neither. Its times are SOURCE_DATE_EPOCH when that is set, so that the same
inputs give a byte-identical statement, and otherwise the build's own start and end.
"""

import datetime
import json
import os
import subprocess
import tempfile
import time

from installer_tools.builder.inputs import check_unchanged
from installer_tools.errors import Refusal
from installer_tools.provenance import (BUILD_TYPE, BUILDER_ID, PACKED_IN_CABINET,
                                        PREDICATE_TYPE, STATEMENT_TYPE, file_sha256)


def rfc3339(seconds):
    return datetime.datetime.fromtimestamp(int(seconds), datetime.timezone.utc).strftime(
        "%Y-%m-%dT%H:%M:%SZ")


def source_commit(repository):
    """The commit checked out in repository when its work tree is clean (nothing changed and
    nothing untracked that git does not ignore); None otherwise, or where git cannot tell."""
    def git(*arguments):
        result = subprocess.run(["git", "-C", repository, *arguments], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        return result.stdout.strip() if result.returncode == 0 else None
    try:
        status = git("status", "--porcelain")
        commit = git("rev-parse", "--verify", "HEAD")
    except OSError:
        return None
    return commit if status == "" and commit else None


def descriptor(name, digest, annotations):
    return {"name": name, "digest": digest, "annotations": annotations}


def payload_descriptors(inputs, cabinet_sha256):
    """The archive's and the setup's dependencies and, for a setup program the builder put into
    a cabinet, that cabinet as a byproduct. inputs: per role, (file, sha256, resource type,
    resource name)."""
    dependencies, byproducts = [], []
    for role in ("archive", "setup"):
        path, sha256, kind, name = inputs[role]
        annotations = {"role": role, "resourceType": kind, "resourceName": name}
        if role == "setup" and cabinet_sha256 is not None:
            byproducts.append(descriptor(name, {"sha256": cabinet_sha256}, dict(annotations)))
            annotations["packedIn"] = PACKED_IN_CABINET
        dependencies.append(descriptor(os.path.basename(path), {"sha256": sha256}, annotations))
    return dependencies, byproducts


def installer_descriptor(linked_sha256, objects, build):
    """The installer executable the payload was laid into, with the objects it was linked from
    (their paths relative to the build tree, wherever that lies)."""
    linked_from = [{"path": os.path.relpath(path, build), "sha256": file_sha256(path)}
                   for path in objects]
    return descriptor("installer.exe", {"sha256": linked_sha256},
                      {"role": "installer", "linkedFrom": linked_from})


def statement(output_name, output_sha256, options, dependencies, byproducts, started, finished):
    return {
        "_type": STATEMENT_TYPE,
        "subject": [{"name": output_name, "digest": {"sha256": output_sha256}}],
        "predicateType": PREDICATE_TYPE,
        "predicate": {
            "buildDefinition": {
                "buildType": BUILD_TYPE,
                "externalParameters": options,
                "resolvedDependencies": dependencies,
            },
            "runDetails": {
                "builder": {"id": BUILDER_ID},
                "metadata": {"startedOn": rfc3339(started), "finishedOn": rfc3339(finished)},
                "byproducts": byproducts,
            },
        },
    }


def check_statement_path(path, output, sources):
    """Refuses, before any work, a statement path that is a folder, the output or an input."""
    if os.path.isdir(path):
        raise Refusal(f"provenance statement {path!r} is a directory")
    if os.path.abspath(path) == output:
        raise Refusal(f"provenance statement {path!r} is the output")
    for role, source in sources:
        if os.path.exists(path) and os.path.samefile(path, source):
            raise Refusal(f"provenance statement {path!r} is the {role} file")


def write_beside(destination, content):
    """Writes content to a new file beside destination and returns its path, for os.replace."""
    descriptor_, partial = tempfile.mkstemp(prefix=".provenance-",
                                            dir=os.path.dirname(os.path.abspath(destination)))
    try:
        with os.fdopen(descriptor_, "wb") as stream:
            stream.write(content)
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(partial, 0o666 & ~umask)
    except BaseException:
        os.unlink(partial)
        raise
    return partial


def write_statement(arguments, repository, names, made, identities, output_sha256, started,
                    source_date_epoch):
    """Writes the statement of the build whose installer has the sha256 output_sha256 beside
    arguments.provenance and returns its path. The inputs are hashed here, and refused when they
    changed since they were packed."""
    inputs = {}
    for role, kind, name in (("archive", arguments.archive_type, names[0]),
                             ("setup", arguments.setup_type, names[1])):
        path = getattr(arguments, role)
        try:
            sha256 = file_sha256(path)
        except OSError as error:
            raise Refusal(f"cannot read {path!r}: {error.strerror}")
        check_unchanged(role, path, identities[role])
        inputs[role] = (path, sha256, kind, name)
    dependencies, byproducts = payload_descriptors(inputs, made["cabinet"])
    build = os.environ.get("BUILD_DIR") or os.path.join(repository, "build")
    dependencies.append(installer_descriptor(made["installer"], made["objects"], build))
    commit = source_commit(repository)
    if commit is not None:
        dependencies.append(descriptor("source", {"gitCommit": commit}, {"role": "source"}))
    finished = time.time()
    if source_date_epoch is not None:
        started = finished = source_date_epoch
    document = statement(os.path.basename(arguments.output), output_sha256,
                         arguments.given, dependencies, byproducts, started, finished)
    # ASCII with escapes: a name or path that is no valid UTF-8 still makes valid JSON.
    content = (json.dumps(document, indent=2) + "\n").encode("ascii")
    try:
        return write_beside(arguments.provenance, content)
    except OSError as error:
        raise Refusal(f"cannot write provenance statement {arguments.provenance!r}: "
                      f"{error.strerror or error}")
