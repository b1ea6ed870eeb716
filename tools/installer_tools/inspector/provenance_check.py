"""A package checked against its provenance statement: the subject's digest against the file (or,
for a package signed after packing, against the unsigned image inside it), each payload resource
against the dependency it was packed from, and the previous version against the option that set
it. Every difference is listed; the statement matches when there is none.

The installer executable and the source commit that the statement names are not checked: the
package holds the executable only with the payload laid into it, and no commit at all.
"""

import json

from installer_tools.installer_rules import ARCHIVE_PREFIX, SETUP_PREFIX, starts_with_ignoring_case
from installer_tools.provenance import (PACKED_IN_CABINET, PAYLOAD_ROLES, PREDICATE_TYPE,
                                        STATEMENT_TYPE)

PREFIXES = {"archive": ARCHIVE_PREFIX, "setup": SETUP_PREFIX}
# A statement is a few kilobytes; more is none the builder wrote.
LARGEST_STATEMENT = 1 << 20


def read_statement(path):
    """The statement's JSON; OSError where it cannot be read, ValueError where it is no JSON."""
    with open(path, "rb") as stream:
        data = stream.read(LARGEST_STATEMENT + 1)
    if len(data) > LARGEST_STATEMENT:
        raise ValueError(f"larger than {LARGEST_STATEMENT} bytes")
    try:
        return json.loads(data.decode("utf-8"))
    except RecursionError:
        raise ValueError("nested too deeply")


def lookup(document, *keys, kind=dict):
    """document[key][key]... when each step is there and the last is of kind; None otherwise."""
    for key in keys:
        if not isinstance(document, dict):
            return None
        document = document.get(key)
    return document if isinstance(document, kind) else None


def sha256_of(descriptor):
    return lookup(descriptor, "digest", "sha256", kind=str)


def by_role(descriptors, role):
    return [d for d in descriptors if isinstance(d, dict) and
            lookup(d, "annotations", "role", kind=str) == role]


def payload_resources(report, role):
    return [r for r in report["resources"] if isinstance(r["type"], str) and
            isinstance(r["name"], str) and
            starts_with_ignoring_case(r["name"], PREFIXES[role])]


def describe(resource):
    return f"{resource['type']} {resource['name']!r}"


def check_role(role, dependencies, byproducts, report):
    """The differences between the package's resource of this role and what the statement says
    it was packed from."""
    named = by_role(dependencies, role)
    carried = payload_resources(report, role)
    if len(named) != 1:
        return [f"the statement names {len(named)} {role} dependencies, not one"]
    if len(carried) != 1:
        return [f"the package carries {len(carried)} {role} resources, not one"]
    dependency, resource = named[0], carried[0]
    label = f"the {role} resource {describe(resource)}"
    found = []
    annotations = dependency.get("annotations")
    stated = (annotations.get("resourceType"), annotations.get("resourceName"))
    if stated != (resource["type"], resource["name"]):
        found.append(f"{label} is stated as {stated[0]} {stated[1]!r}")
    if resource["sha256"] is None:
        return found + [f"{label} cannot be read: {resource['problem']}"]
    expected = sha256_of(dependency)
    source = f"{dependency.get('name')!r}"
    if annotations.get("packedIn") != PACKED_IN_CABINET or resource["type"] != "BL":
        if resource["sha256"] != expected:
            found.append(f"{label} has sha256 {resource['sha256']}; the statement's {source} "
                         f"has {expected}")
        return found
    made = by_role(byproducts, role)
    if len(made) != 1:
        found.append(f"the statement names {len(made)} cabinets made for the {role}, not one")
    elif resource["sha256"] != sha256_of(made[0]):
        found.append(f"{label} has sha256 {resource['sha256']}; the statement's cabinet has "
                     f"{sha256_of(made[0])}")
    inside = resource.get("cabinet_file_sha256")
    if inside != expected:
        found.append(f"the program in {label} has sha256 {inside}; the statement's {source} "
                     f"has {expected}")
    return found


def match_subject(subjects, package_sha256, unsigned_image_sha256s):
    """(what of the package a subject is: "file", "unsigned image" or None, the difference when
    none is). unsigned_image_sha256s() gives the digests of the image inside the file before a
    signature was added to it; it is asked only when no subject is the file itself."""
    digests = {sha256_of(s) for s in subjects}
    if package_sha256 in digests:
        return "file", None
    unsigned = unsigned_image_sha256s()
    if digests.intersection(unsigned):
        return "unsigned image", None
    stated = ", ".join(f"{lookup(s, 'name', kind=str)!r} with sha256 {sha256_of(s)}"
                       for s in subjects) or "none"
    without = f"; without its signature {' or '.join(unsigned)}" if unsigned else ""
    return None, (f"no subject is the package (sha256 {package_sha256}{without}); the "
                  f"subjects: {stated}")


def check_provenance(statement, package_sha256, report, unsigned_image_sha256s=lambda: []):
    """The differences between a package (its file's sha256 and its report) and a statement, as
    {"subject_match": "file", "unsigned image" or None, "matches": bool,
    "differences": [text]}. unsigned_image_sha256s: as match_subject's; it may raise what it
    raises."""
    found = []
    if lookup(statement, "_type", kind=str) != STATEMENT_TYPE:
        found.append(f"not an in-toto statement of type {STATEMENT_TYPE}")
    if lookup(statement, "predicateType", kind=str) != PREDICATE_TYPE:
        found.append(f"its predicate is not of type {PREDICATE_TYPE}")
    subjects = lookup(statement, "subject", kind=list) or []
    subject_match, difference = match_subject(subjects, package_sha256, unsigned_image_sha256s)
    if difference:
        found.append(difference)
    definition = lookup(statement, "predicate", "buildDefinition") or {}
    dependencies = lookup(definition, "resolvedDependencies", kind=list) or []
    byproducts = lookup(statement, "predicate", "runDetails", "byproducts", kind=list) or []
    for role in PAYLOAD_ROLES:
        found += check_role(role, dependencies, byproducts, report)
    for resource in report["resources"]:
        if isinstance(resource["type"], str) and not any(
                resource in payload_resources(report, role) for role in PAYLOAD_ROLES):
            found.append(f"the package carries {describe(resource)}, which the statement does "
                         "not name")
    parameters = lookup(definition, "externalParameters") or {}
    stated_version = parameters.get("previous-version")
    if stated_version != report["previous_version"]:
        found.append(f"the previous version is {report['previous_version']!r}; the statement's "
                     f"options give {stated_version!r}")
    return {"subject_match": subject_match, "matches": not found, "differences": found}
