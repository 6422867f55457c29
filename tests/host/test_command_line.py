"""The Linux programs' command lines (tests/command_line_table.py): every row
run as a real process on a fresh directory, checking standard output,
standard error, the exit status, every file's bytes and the directory's
entries.

Usage: test_command_line.py --vcut PATH --vwiden PATH --ecut PATH --ewidens PATH [unittest args]
"""

import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from host_case import HostCase, converted, main, run  # noqa: E402

from command_line_table import FIXTURES, FOLDER, HELP, LINUX_WORDS, help_lines, rows_for, worded  # noqa: E402


def text(lines):
    return "".join(line + "\n" for line in lines).encode()


class CommandLines(HostCase):
    def lay_out(self):
        for name in os.listdir(self.dir):
            path = self.path(name)
            shutil.rmtree(path) if os.path.isdir(path) else os.unlink(path)
        for name, data in FIXTURES.items():
            self.put(name, data)
        os.mkdir(self.path(FOLDER))

    def test_every_row(self):
        environment = {k: v for k, v in os.environ.items() if k != "POSIXLY_CORRECT"}
        for row in rows_for("linux"):
            with self.subTest(row.what, tool=row.tool, args=row.args):
                self.lay_out()
                result = run(row.tool, *row.args, cwd=self.dir, env=dict(environment, **row.env))
                out = help_lines(row.tool, [], "man TOOL") if row.out == HELP else row.out
                self.assertEqual((result.stdout.decode(), result.stderr.decode(), result.returncode),
                                 (text(out).decode(), text(worded(row.err, LINUX_WORDS)).decode(), row.status))
                self.assertEqual(self.listing(), sorted([*FIXTURES, FOLDER]))
                self.assertEqual(os.listdir(self.path(FOLDER)), [])
                for name, data in FIXTURES.items():
                    self.assertEqual(self.read(name), converted(row.tool, data) if name in row.converted else data,
                                     name)


if __name__ == "__main__":
    main()
