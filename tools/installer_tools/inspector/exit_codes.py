"""The inspector's exit codes, each with what it means; --help and the README list them."""

REPORTED = 0
UNUSABLE_INPUT = 1
BAD_COMMAND_LINE = 2
REQUIREMENT_FAILED = 3
PREDICTION_DIFFERS = 4
CANNOT_FINISH = 5

MEANINGS = (
    (REPORTED, "the report is printed, and every --require and --expect-exit holds"),
    (UNUSABLE_INPUT, "the file cannot be read, or the loader would not start it (with --json "
                     "a short report says why), or --ca holds no certificate"),
    (BAD_COMMAND_LINE, "the command line is wrong"),
    (REQUIREMENT_FAILED, "a --require does not hold (the report is printed; this code wins "
                         "over 4)"),
    (PREDICTION_DIFFERS, "the predicted exit code is not the one --expect-exit names, or none "
                         "is predicted (the report is printed)"),
    (CANNOT_FINISH, "the inspector could not finish: its report cannot be written, its Python "
                    "lacks a module, or a fault of its own"),
)
# A reader of standard output that goes away ends the inspector by SIGPIPE (141 in a shell),
# quietly, as it ends any Unix tool.
