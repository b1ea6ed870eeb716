"""The inspector: reads a packed installer as the loader maps it and predicts what a run does.

__main__ is the program; command_line its options and printed lines, report the report, prediction
the payload stage's outcome, loaded_image the file as the loader maps it, resource_lookup the
platform's resource functions replayed on it, authenticode the signature, provenance_check the
provenance statement held against the package, unsigned_image the package as it was before a
signature was added after packing.
"""

TOOL = "inspect-installer"
