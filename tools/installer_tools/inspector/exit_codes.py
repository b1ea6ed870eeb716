"""The inspector's exit codes, each with what it means; --help and docs/releasing.md list them."""

REPORTED = 0
UNUSABLE_INPUT = 1
BAD_COMMAND_LINE = 2
REQUIREMENT_FAILED = 3
PREDICTION_DIFFERS = 4
CANNOT_FINISH = 5

MEANINGS = (
    (REPORTED, "the report is printed, and every --require and --expect-exit holds (--extract: "
               "the payload is written)"),
    (UNUSABLE_INPUT, "the file cannot be read, or the loader would not start it (with --json "
                     "a short report says why), or --ca or --tsa-ca holds no certificate, or "
                     "--provenance no statement; --extract refuses the package or cannot write "
                     "it"),
    (BAD_COMMAND_LINE, "the command line is wrong"),
    (REQUIREMENT_FAILED, "a --require does not hold (the report is printed; this code wins "
                         "over 4)"),
    (PREDICTION_DIFFERS, "the predicted exit code is not the one --expect-exit names, or none "
                         "is predicted (the report is printed)"),
    (CANNOT_FINISH, "the inspector could not finish: its report cannot be written, its Python "
                    "lacks a module, or a fault of its own"),
)

# --diff's own, as diff's.
DIFF_SAME = 0
DIFF_DIFFERENT = 1
DIFF_TROUBLE = 2
DIFF_MEANINGS = (
    (DIFF_SAME, "the two packages carry the same payload and the same signer"),
    (DIFF_DIFFERENT, "they differ"),
    (DIFF_TROUBLE, "either cannot be read (or the command line is wrong)"),
)
