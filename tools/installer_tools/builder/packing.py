"""The builder's steps in order: check the inputs, link, lay the payload in, sign, and replace the
output only when every step has succeeded.

The work files lie beside the output: the payload is written there once, and a small /tmp might
not hold an unsigned copy for signing.
"""

import os
import sys
import tempfile
import time

from installer_tools.builder.command_line import TOOL
from installer_tools.builder.inputs import (check_output, check_payload_size, check_setup_program,
                                            check_unchanged, identity, product_version,
                                            read_input, source_date_epoch)
from installer_tools.builder.layout import check_laid_out, lay_out_payload
from installer_tools.builder.linking import find_build_inputs, link_with_stand_ins
from installer_tools.builder.names import check_previous_version, payload_names
from installer_tools.builder.signing import DEFAULT_DESCRIPTION, sign
from installer_tools.builder.statement import check_statement_path, write_statement
from installer_tools.cabinet import CABINET_SIGNATURE, check_cabinet, entry_time, wrap_in_cabinet
from installer_tools.errors import write_failure
from installer_tools.installer_rules import PREVIOUS_VERSION_ID, RT_RCDATA
from installer_tools.provenance import file_sha256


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
    """Refuses a BN setup, which the installer starts as it is, that the loader could not start.
    A B7 setup is an update that the installed setup turns into the program, no program itself;
    a BL setup is a cabinet, checked to read back."""
    if arguments.setup_type == "BN":
        check_setup_program("setup", arguments.setup)
    elif arguments.setup_type == "BL" and not wrap:
        check_cabinet(arguments.setup)


def create_partial_output(output, name):
    """An empty file beside the output that becomes it at the end; name is the output as given."""
    try:
        descriptor, partial = tempfile.mkstemp(prefix=".pack-", dir=os.path.dirname(output))
        os.close(descriptor)
    except OSError as error:
        raise write_failure(name, error)
    return partial


def write_image(arguments, root, names, identities, previous_version, wrap, signing_time,
                partial):
    """Links, lays the payload in, checks the result and signs it, ending in partial. Returns
    what the provenance statement names of the work: the sha256 of the installer executable
    linked ("installer") and of the cabinet made of a setup program ("cabinet", or None), and
    the objects linked ("objects").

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
        version = None
        if arguments.product_version is not None:
            version = product_version(arguments.product_version)
        linked = link_with_stand_ins(entries, staging, [key for key, _, _ in payload],
                                     previous_version, version)
        made["installer"] = file_sha256(linked)
        signed = arguments.sign_cert or arguments.sign_pkcs12
        unsigned = os.path.join(staging, "unsigned.exe") if signed else partial
        lay_out_payload(linked, unsigned, payload, arguments.output)
        for role in ("archive", "setup"):
            check_unchanged(role, getattr(arguments, role), identities[role])
        expected = {key: size for key, _, size in payload}
        if previous_version is not None:
            expected[(RT_RCDATA, PREVIOUS_VERSION_ID)] = len(previous_version)
        check_laid_out(unsigned, expected)
        if signed:
            os.unlink(partial)
            sign(unsigned, partial, staging, certificate=arguments.sign_cert,
                 key=arguments.sign_key, pkcs12=arguments.sign_pkcs12,
                 password_file=arguments.sign_password_file, signing_time=signing_time,
                 description=arguments.sign_description or DEFAULT_DESCRIPTION,
                 url=arguments.sign_url, timestamp_url=arguments.timestamp_url)
    return made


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
    check_setup(arguments, wrap)
    signing_time = source_date_epoch()
    if arguments.sign_cert or arguments.sign_pkcs12:
        from installer_tools.builder.credentials import signing_certificate, signing_warnings
        signer = signing_certificate(arguments.sign_cert, arguments.sign_key,
                                     arguments.sign_pkcs12, arguments.sign_password_file)
        for warning in signing_warnings(signer, signing_time, arguments.timestamp_url):
            print(f"{TOOL}: warning: {warning}", file=sys.stderr)

    output = os.path.abspath(arguments.output)
    check_output(output, (("archive", arguments.archive), ("setup", arguments.setup)))
    if arguments.provenance is not None:
        check_statement_path(arguments.provenance, output,
                             (("archive", arguments.archive), ("setup", arguments.setup)))
    partial = create_partial_output(output, arguments.output)
    statement = None
    try:
        made = write_image(arguments, root, names, identities, previous_version, wrap,
                           signing_time, partial)
        if arguments.provenance is not None:
            statement = write_statement(arguments, root, names, made, identities, partial,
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
