"""The builder's steps in order: check the inputs, link, lay the payload in, sign, and replace the
output only when every step has succeeded.

The work files lie beside the output: the payload is written there once, and a small /tmp might
not hold an unsigned copy for signing.
"""

import os
import tempfile

from cabinet import CABINET_SIGNATURE, check_cabinet, entry_time, wrap_in_cabinet
from image_layout import check_laid_out, lay_out_payload
from installer_rules import PREVIOUS_VERSION_ID, RT_RCDATA
from linking import find_build_inputs, link_with_stand_ins
from pack_inputs import check_output, check_payload_size, read_input, source_date_epoch
from package_names import check_previous_version, payload_names
from refusal import Refusal
from signing import sign


def check_inputs(arguments):
    """Returns the setup file's first bytes and the archive's size."""
    read_input("archive", arguments.archive)
    setup_head = read_input("setup", arguments.setup)
    for role, path in (("signing certificate", arguments.sign_cert),
                       ("signing key", arguments.sign_key),
                       ("PKCS#12", arguments.sign_pkcs12),
                       ("password", arguments.sign_password_file)):
        if path is not None:
            read_input(role, path)
    archive_size = os.path.getsize(arguments.archive)
    check_payload_size(archive_size, os.path.getsize(arguments.setup))
    return setup_head, archive_size


def create_partial_output(output, name):
    """An empty file beside the output that becomes it at the end; name is the output as given."""
    try:
        descriptor, partial = tempfile.mkstemp(prefix=".pack-", dir=os.path.dirname(output))
        os.close(descriptor)
    except OSError as error:
        raise Refusal(f"cannot write output {name!r}: {error.strerror}")
    return partial


def write_image(arguments, root, names, archive_size, previous_version, wrap, signing_time,
                partial):
    """Links, lays the payload in, checks the result and signs it, ending in partial.

    archive_size is the size checked at the start: an archive that grows or shrinks since is
    refused, not packed cut short."""
    archive_name, setup_name = names
    entries = find_build_inputs(root)
    with tempfile.TemporaryDirectory(prefix=".pack-", dir=os.path.dirname(partial)) as staging:
        setup_source = arguments.setup
        if wrap:
            setup_source = wrap_in_cabinet(arguments.setup, staging, entry_time(signing_time))
            check_cabinet(setup_source)
        payload = [((arguments.archive_type, archive_name), arguments.archive, archive_size),
                   ((arguments.setup_type, setup_name), setup_source,
                    os.path.getsize(setup_source))]
        linked = link_with_stand_ins(entries, staging, [key for key, _, _ in payload],
                                     previous_version)
        signed = arguments.sign_cert or arguments.sign_pkcs12
        unsigned = os.path.join(staging, "unsigned.exe") if signed else partial
        lay_out_payload(linked, unsigned, payload)
        expected = {key: size for key, _, size in payload}
        if previous_version is not None:
            expected[(RT_RCDATA, PREVIOUS_VERSION_ID)] = len(previous_version)
        check_laid_out(unsigned, expected)
        if signed:
            os.unlink(partial)
            sign(unsigned, partial, staging, certificate=arguments.sign_cert,
                 key=arguments.sign_key, pkcs12=arguments.sign_pkcs12,
                 password_file=arguments.sign_password_file, signing_time=signing_time)


def pack(arguments, root):
    """Writes the installer to arguments.output, or refuses and leaves no output file."""
    setup_head, archive_size = check_inputs(arguments)
    wrap = arguments.setup_type == "BL" and setup_head != CABINET_SIGNATURE
    names = payload_names(arguments, wrap)
    previous_version = None
    if arguments.previous_version is not None:
        previous_version = check_previous_version(arguments.previous_version,
                                                  arguments.archive_type, names[0],
                                                  arguments.setup_type)
    if arguments.setup_type == "BL" and not wrap:
        check_cabinet(arguments.setup)
    signing_time = source_date_epoch()

    output = os.path.abspath(arguments.output)
    check_output(output, (("archive", arguments.archive), ("setup", arguments.setup)))
    partial = create_partial_output(output, arguments.output)
    try:
        write_image(arguments, root, names, archive_size, previous_version, wrap, signing_time,
                    partial)
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(partial, 0o777 & ~umask)
        os.replace(partial, output)
    except BaseException:
        if os.path.lexists(partial):
            os.unlink(partial)
        raise
