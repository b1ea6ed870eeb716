"""The builder's steps in order: check the inputs, link, lay the payload in, sign, time-stamp,
hash the result, and replace the output only when every step has succeeded; then say what was
built.

The work files lie beside the output: the payload is written there once, and a small /tmp might
not hold an unsigned copy for signing.
"""

import hashlib
import os
import sys
import tempfile
import time

from installer_tools.builder.command_line import TOOL
from installer_tools.builder.inputs import (check_output, check_payload_size, check_unchanged,
                                            identity, product_version, program_problem,
                                            read_input, source_date_epoch)
from installer_tools.builder.layout import check_laid_out, lay_out_payload
from installer_tools.builder.linking import find_build_inputs, link_with_stand_ins
from installer_tools.builder.names import check_previous_version, payload_names
from installer_tools.builder.progress import Progress
from installer_tools.builder.signing import DEFAULT_DESCRIPTION, sign
from installer_tools.builder.statement import check_statement_path, write_statement
from installer_tools.builder.summary import file_digest, print_summary, summary
from installer_tools.cabinet import CABINET_SIGNATURE, check_cabinet, entry_time, wrap_in_cabinet
from installer_tools.errors import Refusal, write_failure
from installer_tools.installer_rules import PREVIOUS_VERSION_ID, RT_RCDATA
from installer_tools.provenance import file_sha256

# Past this much payload, packing takes long enough to show its progress at a terminal.
LONG_WORK = 256 << 20


def check_inputs(arguments):
    """Returns the setup file's first bytes and the identity of the archive and the setup."""
    read_input("archive", arguments.archive)
    setup_head = read_input("setup", arguments.setup)
    for role, path in (("signing certificate", arguments.sign_cert),
                       ("signing key", arguments.sign_key),
                       ("PKCS#12", arguments.sign_pkcs12),
                       ("password", arguments.sign_password_file)):
        if path is not None:
            read_input(role, path)
    identities = {"archive": identity(arguments.archive), "setup": identity(arguments.setup)}
    check_payload_size(identities["archive"][2], identities["setup"][2])
    return setup_head, identities


def check_setup(arguments, wrap):
    """Refuses a setup that the installer would write as setup.exe and then fail to start (the
    run would end with 124): a BN setup, a BL setup that goes into a cabinet, or a BL cabinet's
    first file, which must also read back whole. A B7 setup is an update that the installed
    setup turns into the program, no program itself.

    Returns the warnings: an archive that is a program beside a B7 setup that is not, as when
    the two were swapped."""
    archive, setup = arguments.archive, arguments.setup
    if arguments.setup_type == "B7":
        if program_problem(setup) and program_problem(archive) is None:
            return [f"the archive {archive!r} is a Windows program and the setup {setup!r} is "
                    f"not: are archive and setup swapped?"]
        return []
    try:
        if arguments.setup_type == "BL" and not wrap:
            check_cabinet(setup)
        else:
            problem = program_problem(setup)
            if problem:
                raise Refusal(f"setup {setup!r} is not a Windows program: it {problem}")
    except Refusal as refusal:
        if program_problem(archive) is None:
            raise Refusal(f"{refusal}; the archive {archive!r} is one: are archive and setup "
                          f"swapped?")
        raise
    return []


def check_signer(arguments):
    """The signing certificate (None for an unsigned build), its key checked to open and match
    and its usage to allow code signing; returns it with the warnings about its signature."""
    if not (arguments.sign_cert or arguments.sign_pkcs12):
        return None, []
    from installer_tools.builder.credentials import signing_certificate, signing_warnings
    signer = signing_certificate(arguments.sign_cert, arguments.sign_key, arguments.sign_pkcs12,
                                 arguments.sign_password_file)
    return signer, signing_warnings(signer, bool(arguments.timestamp_url))


def report_warnings(warnings, strict):
    """Prints each warning, or refuses with all of them in one line when strict."""
    if warnings and strict:
        raise Refusal(f"{'; '.join(warnings)} (--strict refuses every warning)")
    for warning in warnings:
        print(f"{TOOL}: warning: {warning}", file=sys.stderr)


def create_partial_output(output, name):
    """An empty file beside the output that becomes it at the end; name is the output as given."""
    try:
        descriptor, partial = tempfile.mkstemp(prefix=".pack-", dir=os.path.dirname(output))
        os.close(descriptor)
    except OSError as error:
        raise write_failure(name, error)
    return partial


def write_image(arguments, root, names, identities, previous_version, wrap, signing_time,
                partial, progress):
    """Links, lays the payload in, checks the result, signs and time-stamps it, ending in
    partial. Returns the resources laid in ((type, name, size, sha256) each), the product
    version, the time stamp (None, or its time, authority and server), and what the provenance
    statement names of the work: the sha256 of the installer executable linked ("installer")
    and of the cabinet made of a setup program ("cabinet", or None), and the objects linked
    ("objects").

    identities: the inputs' identity checked at the start; an input rewritten, replaced, grown
    or cut since is refused, not packed as it happened to be read."""
    archive_name, setup_name = names
    entries = find_build_inputs(root)
    made = {"objects": [i for i in entries["input"] if not i.startswith("-l")], "cabinet": None}
    with tempfile.TemporaryDirectory(prefix=".pack-", dir=os.path.dirname(partial)) as staging:
        setup_source = arguments.setup
        if wrap:
            setup_source = wrap_in_cabinet(arguments.setup, staging, entry_time(signing_time))
            check_cabinet(setup_source)
            made["cabinet"] = file_sha256(setup_source)
        payload = [((arguments.archive_type, archive_name), arguments.archive,
                    identities["archive"][2]),
                   ((arguments.setup_type, setup_name), setup_source,
                    os.path.getsize(setup_source))]
        numbers = None
        if arguments.product_version is not None:
            numbers = product_version(arguments.product_version)
        linked = link_with_stand_ins(entries, staging, [key for key, _, _ in payload],
                                     previous_version, numbers)
        made["installer"] = file_sha256(linked)
        signed = arguments.sign_cert or arguments.sign_pkcs12
        unsigned = os.path.join(staging, "unsigned.exe") if signed else partial
        digests = lay_out_payload(
            linked, unsigned, payload, arguments.output,
            progress.measured("writing the payload", sum(size for _, _, size in payload)))
        for role in ("archive", "setup"):
            check_unchanged(role, getattr(arguments, role), identities[role])
        expected = {key: size for key, _, size in payload}
        resources = [(*key, size, digests[key]) for key, _, size in payload]
        if previous_version is not None:
            expected[(RT_RCDATA, PREVIOUS_VERSION_ID)] = len(previous_version)
            resources.append((RT_RCDATA, PREVIOUS_VERSION_ID, len(previous_version),
                              hashlib.sha256(previous_version).hexdigest()))
        version = check_laid_out(unsigned, expected)
        time_stamp = None
        if signed:
            os.unlink(partial)
            progress.step("signing with osslsigncode")
            sign(unsigned, partial, staging, certificate=arguments.sign_cert,
                 key=arguments.sign_key, pkcs12=arguments.sign_pkcs12,
                 password_file=arguments.sign_password_file, signing_time=signing_time,
                 description=arguments.sign_description or DEFAULT_DESCRIPTION,
                 url=arguments.sign_url)
            if arguments.timestamp_url:
                from installer_tools.builder.timestamping import stamp
                time_stamp = stamp(partial, arguments.timestamp_url,
                                   arguments.timestamp_timeout, progress)
    return resources, version, time_stamp, made


def remove_partial(*paths):
    for path in paths:
        if path is not None and os.path.lexists(path):
            os.unlink(path)


def pack(arguments, root):
    """Writes the installer to arguments.output, and its provenance statement when asked for, or
    refuses and leaves neither."""
    started = time.time()
    setup_head, identities = check_inputs(arguments)
    wrap = arguments.setup_type == "BL" and setup_head != CABINET_SIGNATURE
    names = payload_names(arguments, wrap)
    previous_version = None
    if arguments.previous_version is not None:
        previous_version = check_previous_version(arguments.previous_version,
                                                  arguments.archive_type, names[0],
                                                  arguments.setup_type)
    if arguments.product_version is not None:
        product_version(arguments.product_version)
    warnings = check_setup(arguments, wrap)
    signing_time = source_date_epoch()
    signer, signing_warnings = check_signer(arguments)
    report_warnings(warnings + signing_warnings, arguments.strict)

    output = os.path.abspath(arguments.output)
    check_output(output, (("archive", arguments.archive), ("setup", arguments.setup)))
    if arguments.provenance is not None:
        check_statement_path(arguments.provenance, output,
                             (("archive", arguments.archive), ("setup", arguments.setup)))
    progress = Progress(sys.stderr, TOOL, sys.stderr.isatty() and (
        signer is not None or identities["archive"][2] + identities["setup"][2] > LONG_WORK))
    partial = create_partial_output(output, arguments.output)
    statement = None
    try:
        resources, version, time_stamp, made = write_image(arguments, root, names, identities,
                                                           previous_version, wrap, signing_time,
                                                           partial, progress)
        size, sha256 = file_digest(partial, progress)
        if arguments.provenance is not None:
            statement = write_statement(arguments, root, names, made, identities, sha256,
                                        started, signing_time)
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(partial, 0o777 & ~umask)
        os.replace(partial, output)
        if statement is not None:
            os.replace(statement, arguments.provenance)
    except OSError as error:
        # The inputs' reads are refused where they happen; this is the output's side (a full
        # filesystem, a quota, a folder made read-only meanwhile).
        remove_partial(partial, statement)
        raise write_failure(arguments.output, error)
    except BaseException:
        remove_partial(partial, statement)
        raise
    finally:
        progress.clear()
    signature = None
    if signer is not None:
        signature = {"signer": signer.subject.rfc4514_string(), "time_stamp": time_stamp}
    print_summary(summary(arguments.output, size, sha256, resources, version,
                          arguments.previous_version, signature, warnings + signing_warnings),
                  arguments.json, sys.stdout)
