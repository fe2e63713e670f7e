#!/usr/bin/env python3
"""The layer check run on small fixture trees: each bad include must be
reported with its file, line and include, and a clean tree must pass."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")
DOC = "Layer order (lowest first): `common < store < settings`\n"

# A clean tree: each folder includes itself and folders below, plus std and
# third-party headers whose names merely look close to Qt's.
CLEAN = {
    "core/common/a.h": '#pragma once\n#include <string>\n#include <queue>\n',
    "core/store/s.h": '#include "core/common/a.h"\n#include "s2.h"\n#include <pugixml.hpp>\n',
    "core/store/s2.h": '#pragma once\n',
    "core/settings/x.cpp": '#include "core/store/s.h"\n#include "core/common/a.h"\n#include "../store/s2.h"\n',
}


def make_tree(root, files, doc=DOC):
    for rel, text in {**files, "docs/architecture.md": doc}.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


class LayerCheckTest(unittest.TestCase):
    def check(self, files, doc=DOC):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, files, doc)
            return check_layers.check_tree(root)

    def test_clean_tree_passes(self):
        self.assertEqual(self.check(CLEAN), [])

    def test_each_bad_include_is_named_with_file_and_line(self):
        cases = [
            ("upward", "core/common/bad.h", '#pragma once\n#include "core/store/s2.h"\n',
             'core/common/bad.h:2: include "core/store/s2.h"'),
            ("two above", "core/common/bad.cpp", '\n\n#  include "core/settings/x.h"\n',
             'core/common/bad.cpp:3: include "core/settings/x.h"'),
            ("relative upward", "core/store/bad.cpp", '#include "../settings/y.h"\n',
             'core/store/bad.cpp:1: include "../settings/y.h"'),
            ("qt class", "core/common/bad.cpp", '#include <QString>\n', 'core/common/bad.cpp:1: include <QString>'),
            ("qt module path", "core/store/bad.h", '#include <QtCore/qglobal.h>\n',
             'core/store/bad.h:1: include <QtCore/qglobal.h>'),
            ("qt lower case", "core/store/bad.h", '#include <qt6keychain/keychain.h>\n',
             'core/store/bad.h:1: include <qt6keychain/keychain.h>'),
            ("platform", "core/settings/bad.cpp", '#include "platform/vlmp_socket.h"\n',
             'core/settings/bad.cpp:1: include "platform/vlmp_socket.h"'),
            ("ui", "core/settings/bad.cpp", '#include "ui/main_window.h"\n',
             'core/settings/bad.cpp:1: include "ui/main_window.h"'),
            ("unknown core folder", "core/store/bad.cpp", '#include "core/nowhere/n.h"\n',
             'core/store/bad.cpp:1: include "core/nowhere/n.h"'),
        ]
        for name, rel, text, expected in cases:
            with self.subTest(name):
                problems = self.check({**CLEAN, rel: text})
                self.assertEqual(len(problems), 1, problems)
                self.assertTrue(problems[0].startswith(expected), problems)

    def test_commented_out_includes_are_not_counted(self):
        text = '/* old:\n#include "core/settings/x.h"\n*/\n// #include <QString>\n'
        self.assertEqual(self.check({**CLEAN, "core/common/c.h": text}), [])

    def test_a_folder_missing_from_the_order_fails(self):
        problems = self.check({**CLEAN, "core/extra/e.h": '#pragma once\n'})
        self.assertTrue(any(p.startswith("core/extra:") for p in problems), problems)

    def test_order_comes_from_the_doc(self):
        # The same tree passes or fails with the order the doc states.
        files = {"core/common/a.h": '#include "core/store/s.h"\n', "core/store/s.h": "\n"}
        self.assertEqual(len(self.check(files, "Layer order: `common < store`\n")), 1)
        self.assertEqual(self.check(files, "Layer order: `store < common`\n"), [])
        for doc in ("no order here\n", "Layer order: `common < Store!`\n", "Layer order: `a < b < a`\n"):
            with self.subTest(doc=doc):
                with self.assertRaises(check_layers.CheckError):
                    self.check(files, doc)

    def test_command_exit_codes(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, CLEAN)
            ok = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
            self.assertEqual(ok.returncode, 0, ok.stdout + ok.stderr)
            make_tree(root, {"core/common/bad.h": '#include <QObject>\n'})
            bad = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
            self.assertEqual(bad.returncode, 1)
            self.assertIn("core/common/bad.h:1: include <QObject>", bad.stdout)


if __name__ == "__main__":
    unittest.main()
