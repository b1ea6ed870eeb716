"""What changed between two packages, from their reports: resources added, removed or changed,
the product and previous versions, the signer and the time stamp, and the predicted outcome.

Two packages carry the same payload and signer when no resource (the previous version's
included) was added, removed or changed and the signer's name is the same (or both are unsigned);
the rest is listed without deciding that.
"""

# What tells a resource's content apart; the cabinet's fields are there for a BL resource only.
RESOURCE_FIELDS = ("size", "sha256", "problem", "cabinet_file", "cabinet_file_size",
                   "cabinet_file_sha256")


def resource_key(resource):
    return resource["type"], resource["name"]


def resource_content(resource):
    return {field: resource[field] for field in RESOURCE_FIELDS if field in resource}


def signer(report):
    signature = report["signature"]
    return None if signature is None else signature["signer"]


def time_stamp(report):
    signature = report["signature"]
    return None if signature is None else signature["time_stamp"]


def extraction(report):
    found = report["extraction"]
    if found is None:
        return None
    return {"exit_code": found["exit_code"], "system_error": found["system_error"]}


# The fields compared besides the resources, and how each is read from a report.
FIELDS = (("product_version", lambda r: r["product_version"]),
          ("previous_version", lambda r: r["previous_version"]),
          ("signer", signer),
          ("time_stamp", time_stamp),
          ("extraction", extraction))


def diff_reports(old, new):
    """The difference as one dictionary (printed as JSON or as lines)."""
    old_resources = {resource_key(r): r for r in old["resources"]}
    new_resources = {resource_key(r): r for r in new["resources"]}
    changed = []
    for key, resource in old_resources.items():
        if key in new_resources:
            before, after = resource_content(resource), resource_content(new_resources[key])
            if before != after:
                changed.append({"type": key[0], "name": key[1], "old": before, "new": after})
    resources = {
        "added": [new_resources[k] for k in new_resources if k not in old_resources],
        "removed": [old_resources[k] for k in old_resources if k not in new_resources],
        "changed": changed,
    }
    result = {"same_payload_and_signer": None, "resources": resources}
    for name, read in FIELDS:
        before, after = read(old), read(new)
        result[name] = {"old": before, "new": after, "changed": before != after}
    result["same_payload_and_signer"] = (not any(resources.values()) and
                                        not result["signer"]["changed"])
    return result


def resource_label(kind, name):
    return f"resource {kind} {name if isinstance(name, int) else repr(name)}"


def content_text(content):
    if content["sha256"] is None:
        return content["problem"]
    text = f"{content['size']} bytes, sha256 {content['sha256']}"
    if content.get("cabinet_file_sha256"):
        text += f", cabinet's first file sha256 {content['cabinet_file_sha256']}"
    return text


def value_text(name, value):
    if value is None:
        return "none"
    if name == "time_stamp":
        return f"{value['time']} by {value['authority'] or 'an unnamed authority'}"
    if name == "extraction":
        return f"exit code {value['exit_code']}, system error {value['system_error']}"
    return repr(value) if name == "previous_version" else str(value)


def print_diff(difference):
    for resource in difference["resources"]["removed"]:
        print(f"{resource_label(resource['type'], resource['name'])}: removed "
              f"({content_text(resource)})")
    for resource in difference["resources"]["added"]:
        print(f"{resource_label(resource['type'], resource['name'])}: added "
              f"({content_text(resource)})")
    for resource in difference["resources"]["changed"]:
        print(f"{resource_label(resource['type'], resource['name'])}: changed")
        print(f"  old: {content_text(resource['old'])}")
        print(f"  new: {content_text(resource['new'])}")
    for name, _ in FIELDS:
        field = difference[name]
        label = name.replace("_", " ")
        if field["changed"]:
            print(f"{label}: {value_text(name, field['old'])} -> {value_text(name, field['new'])}")
        else:
            print(f"{label}: {value_text(name, field['old'])} (the same)")
    print("payload and signer: " + ("the same" if difference["same_payload_and_signer"]
                                    else "differ"))
