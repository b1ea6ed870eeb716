"""The pass and fail counts shared by the Linux-side test scripts in this directory."""


class Results:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, condition, label):
        if condition:
            self.passed += 1
        else:
            self.failed += 1
            print(f"FAILED: {label}")
        return condition
