"""Progress of long work, for a person at a terminal: one line on standard error, rewritten in
place and cleared at the end. A pipeline's log (standard error not a terminal) gets nothing.

A measured step is rewritten when its whole percentage changes, never on a clock, so what is
shown does not depend on the machine's speed.
"""

MIB = 1 << 20
CLEAR_LINE = "\r\x1b[K"


class Progress:
    """The progress line of one tool's run; shown is False when nobody is watching (standard
    error no terminal, or work too short to need it), and then nothing is written."""

    def __init__(self, stream, tool, shown):
        self.stream = stream
        self.tool = tool
        self.shown = shown
        self.showing = False

    def show(self, text):
        if self.shown:
            self.stream.write(f"{CLEAR_LINE}{self.tool}: {text}")
            self.stream.flush()
            self.showing = True

    def step(self, text):
        """A step whose length is not measured (signing, a time-stamp server's answer)."""
        self.show(f"{text} ...")

    def measured(self, text, total):
        """A step of total bytes; returns a function that takes the bytes done since."""
        done = [0, -1]

        def advance(count):
            done[0] += count
            percent = 100 * done[0] // total if total else 100
            if percent != done[1]:
                done[1] = percent
                self.show(f"{text}: {percent}% ({done[0] // MIB} of {total // MIB} MiB)")
        advance(0)
        return advance

    def clear(self):
        """Clears the line, so that what follows (a refusal, the summary) starts a line."""
        if self.showing:
            self.stream.write(CLEAR_LINE)
            self.stream.flush()
            self.showing = False
