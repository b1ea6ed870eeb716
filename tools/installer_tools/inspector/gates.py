"""What a pipeline can demand of a package: properties it requires (--require) and the exit code
its run is predicted to end the payload stage with (--expect-exit), each judged from the report.

A requirement is a name, what it asks and a check of the report that gives None when it holds,
otherwise why not: a new one is one more entry in REQUIREMENTS.
"""

from installer_tools.inspector.exit_codes import (PREDICTION_DIFFERS, REPORTED,
                                                  REQUIREMENT_FAILED)


def signature_says(word):
    """The check that the primary signature, by which Windows judges the file, was found `word`
    (intact, authentic or trusted)."""
    def check(report):
        signature = report["signature"]
        if signature is None:
            return "the package is not signed"
        if signature[word]:
            return None
        if word == "trusted" and signature["problem"] is None:
            return "nothing is trusted without --ca"
        return signature["problem"] or f"the signature is not {word}"
    return check


def provenance_matches(report):
    provenance = report.get("provenance")
    if provenance is None:
        return "no provenance statement was checked"
    if provenance["matches"]:
        return None
    return f"the package does not match its provenance statement {provenance['statement']}"


def time_stamp_verified(report):
    signature = report["signature"]
    if signature is None:
        return "the package is not signed"
    stamp = signature["time_stamp"]
    if stamp is None:
        return "its signature carries no time stamp"
    if stamp["verified"]:
        return None
    return stamp["problem"] or "its time stamp is not verified"


REQUIREMENTS = {
    "intact": ("the file is as the primary signature's key signed it", signature_says("intact")),
    "authentic": ("a chain from its signer's certificate holds at the time judged",
                  signature_says("authentic")),
    "trusted": ("that chain ends at a self-signed certificate given with --ca",
                signature_says("trusted")),
    "timestamped": ("its time stamp is verified against --tsa-ca (or --ca)",
                    time_stamp_verified),
    "provenance": ("the statement of --provenance matches the package", provenance_matches),
}


def parse_requirements(text):
    """The names in a comma-separated list; ValueError naming what is not a requirement."""
    names = [name.strip() for name in text.split(",") if name.strip()]
    unknown = [name for name in names if name not in REQUIREMENTS]
    if unknown:
        raise ValueError(f"not a requirement: {', '.join(map(repr, unknown))} (known: "
                         f"{', '.join(REQUIREMENTS)})")
    return names


def judge_requirements(report, names):
    """[{"name", "held", "problem"}] for each required name, in the order given, once each."""
    verdicts = []
    for name in dict.fromkeys(names):
        problem = REQUIREMENTS[name][1](report)
        verdicts.append({"name": name, "held": problem is None, "problem": problem})
    return verdicts


def judge_expected_exit(report, code):
    """{"code", "held", "problem"}: whether the payload stage is predicted to end with code."""
    extraction = report["extraction"]
    if extraction is None:
        problem = f"nothing is predicted: {report['not_predicted']}"
    elif extraction["exit_code"] != code:
        problem = f"the payload stage is predicted to end with {extraction['exit_code']}"
    else:
        problem = None
    return {"code": code, "held": problem is None, "problem": problem}


def gates_exit_code(requirements, expected_exit):
    if any(not verdict["held"] for verdict in requirements):
        return REQUIREMENT_FAILED
    if expected_exit is not None and not expected_exit["held"]:
        return PREDICTION_DIFFERS
    return REPORTED
