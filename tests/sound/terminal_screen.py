"""The lines a terminal shows after a recording of what was written to it.

Usage: terminal_screen.py RECORDING   (script(1)'s typescript; prints the lines)

Plays the bytes as a terminal does for the few controls Wine's console and a
terminal's own echo use: printable text overwrites at the cursor, \\r goes to
the line's start, \\n to the next line, ESC[K erases to the line's end, ESC[nC
moves right; other escape sequences change nothing on the screen.
"""
import re
import sys

CSI = re.compile(rb"\x1b\[([0-9;?]*)([A-Za-z])")


def screen(data):
    lines, line, column = [], [], 0
    raw = data
    i = 0
    while i < len(raw):
        sequence = CSI.match(raw, i)
        if sequence:
            parameter, final = sequence.group(1).decode(), sequence.group(2).decode()
            if final == "K":
                del line[column:]
            elif final == "C":
                column += int(parameter or "1")
            i = sequence.end()
            continue
        # One character, whole: the recording is UTF-8.
        length = 1
        while i + length < len(raw) and (raw[i + length] & 0xC0) == 0x80:
            length += 1
        char = raw[i:i + length].decode("utf-8", errors="replace")
        i += length
        if char == "\r":
            column = 0
        elif char == "\n":
            lines.append("".join(line).rstrip())
            line, column = [], 0
        elif char >= " ":
            line.extend(" " * (column - len(line)))
            if column < len(line):
                line[column] = char
            else:
                line.append(char)
            column += 1
    if line:
        lines.append("".join(line).rstrip())
    return lines


if __name__ == "__main__":
    with open(sys.argv[1], "rb") as recording:
        for shown in screen(recording.read()):
            print(shown)
