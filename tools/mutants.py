"""Applies each mutant of the module's sources to a copy of the tree, builds
every variant, runs the tests and prints which tests kill it; the survivors
come last. Run by tools/mutants.sh; see there for the arguments.

A mutant is one edit a user could see (a text, an order, a kept reference, a
swallowed error, a script line, a lost exception context), unless its entry
begins with "equivalent:" and says why none could; those are expected to
survive.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

# (name, file, text, replacement, what a user would see or why nothing)
MUTANTS = [
    # the frame: entry points, create and exec steps
    ('doc-title', 'scripts/vendrik.cpp',
     'PH 检查任务失败根治验证',
     'PH 检查任务失败根治验證',
     'the first line of __doc__'),
    ('origin-none-skipped', 'scripts/vendrik.cpp',
     '{"origin", "__file__", true}',
     '{"origin", "__file__", false}',
     'a spec whose origin is None leaves no __file__'),
    ('spec-error-swallowed', 'scripts/vendrik.cpp',
     '      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;\n',
     '',
     'a spec attribute that raises something else is skipped'),
    ('module-kept-twice', 'scripts/vendrik.cpp',
     'process.module = Py_NewRef(module);',
     'process.module = Py_NewRef(Py_NewRef(module));',
     'each run keeps its module'),
    ('prepare-line-0', 'scripts/vendrik.cpp',
     '    s.add_synthetic_traceback();  // line 1\n',
     '',
     'a missing builtin print fails without its line-1 entry'),
    ('test-binding-line', 'scripts/vendrik.cpp',
     'done(PyDict_SetItem(globals, k.test, test.get())) < 0) return failed();',
     'done(PyDict_SetItem(globals, k.test, test.get())) < 0) return -1;',
     'a failed binding of __test__ has no line-1 entry'),
    ('warning-text', 'scripts/vendrik.cpp',
     '"does not match"',
     '"does not match "',
     'the version warning'),
    ('builtins-before-print', 'scripts/vendrik.cpp',
     'for (PyObject** bound : {&process.print, &process.open})',
     'for (PyObject** bound : {&process.open, &process.print})',
     'with both builtins missing, open is named first'),
    ('exit-code-swapped', 'scripts/harness.cpp',
     'any_failed ? k.int1 : k.int0',
     'any_failed ? k.int0 : k.int1',
     'the exit status'),
    # the statement machinery
    ('builtins-first', 'scripts/frame.cpp',
     '  int found = PyDict_GetItemRef(globals_, name, &value);\n  [[maybe_unused]] const bool global = found > 0;\n  if (found == 0 && process.builtins != nullptr) {\n    found = PyObject_GetOptionalAttr(process.builtins, name, &value);\n  }',
     '  int found = process.builtins != nullptr\n                  ? PyObject_GetOptionalAttr(process.builtins, name, &value)\n                  : 0;\n  [[maybe_unused]] const bool global = false;\n  if (found == 0) found = PyDict_GetItemRef(globals_, name, &value);',
     'a builtin shadows a global of the same name'),
    ('name-error-text', 'scripts/carriers.cpp',
     '  PyErr_Format(PyExc_NameError, "name \'%U\' is not defined", name);',
     '  PyErr_Format(PyExc_NameError, "name \'%U\' not defined", name);',
     'the NameError of a global'),
    ('held-module-kept', 'scripts/frame.cpp',
     '    else\n      Py_DECREF(held);\n',
     '',
     'a loaded host module without the name keeps a reference per run'),
    ('submodule-entry-name', 'scripts/frame.cpp',
     '"%U.%U", module_name, name',
     '"%U:%U", module_name, name',
     'the module-table entry X.N no longer stands in'),
    ('import-error-text', 'scripts/frame.cpp',
     '"cannot import name %S"',
     '"cannot import %S"',
     'the from-import error'),
    ('unbind-kept-on-failure', 'scripts/frame.cpp',
     '  if (PyDict_Pop(globals_, name, nullptr) < 0) PyErr_Clear();\n',
     '',
     'e stays bound after a failed except branch'),
    ('text-of-int-subclass', 'scripts/frame.cpp',
     '  return take(where, PyObject_Format(x.p, k.empty_text));',
     '  if (PyLong_Check(x.p)) return take(where, PyObject_Repr(x.p));\n  return take(where, PyObject_Format(x.p, k.empty_text));',
     'an int subclass is shown by repr, not format'),
    ('close-loses-error', 'scripts/frame.cpp',
     '  PyErr_Clear();\n  PyErr_SetRaisedException(pending);\n}\n\nRef Run::read_file',
     '  PyErr_Clear();\n  Py_XDECREF(pending);\n}\n\nRef Run::read_file',
     'a failed read reports the close, not the read'),
    ('call-null-check', 'scripts/frame.hpp',
     '    for (unsigned i = 1; i < sizeof stack / sizeof stack[0]; ++i) {\n      if (stack[i] == nullptr) return fail(where);\n    }\n',
     '',
     'equivalent: an empty argument comes from take(), which has already failed the run, so ready(f) stops the call first'),
    ('utf8-kept', 'scripts/source_probes.cpp',
     '  s.bind(at.store, name, s.read_file(at.open, at.read, at.call, path, k.utf_8));',
     '  Py_INCREF(k.utf_8);\n  s.bind(at.store, name, s.read_file(at.open, at.read, at.call, path, k.utf_8));',
     'each run keeps a reference to a constant'),
    # check, banners, summary
    ('at-most-text', 'scripts/harness.cpp',
     '"check", "at most", Py_ssize_t{3}',
     '"check", "at least", Py_ssize_t{3}',
     'the TypeError of four arguments'),
    ('print-before-count', 'scripts/harness.cpp',
     '    Ref passes = s.add_in_place(sp::l47_iadd, s.global(sp::l47_PASS, k.PASS), k.int1);\n    s.bind(sp::l47_store_PASS, k.PASS, passes);\n    // print(f"  ✓ {name}")\n    co_await s.at(sp::l48_call);\n    Ref label = s.text(sp::l48_format, s.local(0));\n    s.print(sp::l48_call, s.concat(sp::l48_string, k.pass_prefix, label));',
     '    // print(f"  ✓ {name}")\n    co_await s.at(sp::l48_call);\n    Ref label = s.text(sp::l48_format, s.local(0));\n    s.print(sp::l48_call, s.concat(sp::l48_string, k.pass_prefix, label));\n    Ref passes = s.add_in_place(sp::l47_iadd, s.global(sp::l47_PASS, k.PASS), k.int1);\n    s.bind(sp::l47_store_PASS, k.PASS, passes);',
     'a pass line printed before PASS is counted'),
    ('label-before-detail', 'scripts/harness.cpp',
     '    Ref label = s.text(sp::l51_format, s.local(0));\n    Ref said = s.text(sp::l51_format_2, s.local(1));',
     '    Ref said = s.text(sp::l51_format_2, s.local(1));\n    Ref label = s.text(sp::l51_format, s.local(0));',
     "with label and detail both failing, the detail's error is seen"),
    ('summary-fail-first', 'scripts/harness.cpp',
     '  Ref passed = s.text(sp::l184_format, s.global(sp::l184_PASS, k.PASS));\n  Ref failed = s.text(sp::l184_format_2, s.global(sp::l184_FAIL, k.FAIL));',
     '  Ref failed = s.text(sp::l184_format_2, s.global(sp::l184_FAIL, k.FAIL));\n  Ref passed = s.text(sp::l184_format, s.global(sp::l184_PASS, k.PASS));',
     'with PASS and FAIL both gone, FAIL is named'),
    ('summary-line', 'scripts/harness.cpp',
     '  co_await s.at(sp::l184_call);\n',
     '',
     "the summary's host code finds line 183 as its caller"),
    ('fail-line-space', 'scripts/harness.cpp',
     'k.fail_prefix, label), k.space);',
     'k.fail_prefix, label), k.empty_text);',
     "the fail line's separating space"),
    # section A
    ('verdict-check-late', 'scripts/gateway_replay.cpp',
     '  Ref check = s.global(at.check, k.check);\n  co_await s.at(at.cond);\n  Ref cond = s.compare(at.cond, s.global(at.r, k.r), verdict, Py_EQ);',
     '  co_await s.at(at.cond);\n  Ref cond = s.compare(at.cond, s.global(at.r, k.r), verdict, Py_EQ);\n  Ref check = s.global(at.check, k.check);',
     'check looked up after the comparison, which may rebind it'),
    ('a5-item-order', 'scripts/gateway_replay.cpp',
     'bool cond = item_is_true(s, sp::l82_r, sp::l82_item, k.int0);',
     'bool cond = item_is_true(s, sp::l82_r, sp::l82_item, k.int2);',
     'A5 reads item 2 first'),
    ('a8-line', 'scripts/gateway_replay.cpp',
     '{sp::l90_check, sp::l91_r, sp::l91_compare,',
     '{sp::l90_check, sp::l91_r, sp::l90_call,',
     "A8's comparison runs and fails at line 90"),
    ('a1-uses-text', 'scripts/gateway_replay.cpp',
     's.call(sp::l66_call, classifier, s.global(sp::l66_err_ph, k.err_ph))',
     's.call(sp::l66_call, classifier, k.input_a1)',
     'A1 ignores a rebound err_ph'),
    # section B
    ('b6-detail-first-result', 'scripts/args_repair.cpp',
     '  Ref again_result = repair(s, at.r2, at.call2, argument);',
     '  Ref again_result = Ref::borrow(result.get());',
     'B6 and B8 call R once'),
    ('b9-always-second', 'scripts/args_repair.cpp',
     '  if (safe) {\n    co_await s.at(sp::l126_call_2);',
     '  {\n    co_await s.at(sp::l126_call_2);',
     'R(None) called after a non-None'),
    ('b2-exact-dict', 'scripts/frame.cpp',
     'done(PyObject_IsInstance(x.p, reinterpret_cast<PyObject*>(&PyDict_Type)))',
     'done(PyDict_CheckExact(x.p))',
     'a dict subclass fails B2 and B3'),
    ('isinstance-by-type', 'scripts/frame.cpp',
     'done(PyObject_IsInstance(x.p, reinterpret_cast<PyObject*>(&PyDict_Type)))',
     'done(PyDict_Check(x.p))',
     'a result whose __class__ says dict fails B2 and B3; one whose __class__ raises does not end the run at line 111'),
    ('b4-none-only', 'scripts/args_repair.cpp',
     '  holds = s.truth(sp::l115_bool, v);',
     '  holds = v.get() != Py_None;',
     'a false result other than None is used'),
    ('b2-cut', 'scripts/args_repair.cpp',
     'sp::l111_item, 120);',
     'sp::l111_item, 121);',
     "B2's detail one character longer"),
    # section C
    ('c2-not-before', 'scripts/source_probes.cpp',
     'explicit_only, Py_LT);',
     'explicit_only, Py_LE);',
     'C2 passes when both texts are missing'),
    ('c8-twice', 'scripts/source_probes.cpp',
     'k.probe_quoted_no_available_channel, k.int1, cond)',
     'k.probe_quoted_no_available_channel, k.int2, cond)',
     'C8 wants two quoted phrases'),
    ('c1-once', 'scripts/source_probes.cpp',
     'k.probe_backup_rescue, k.int2, cond)',
     'k.probe_backup_rescue, k.int1, cond)',
     'C1 passes with one marker'),
    ('c7-once', 'scripts/source_probes.cpp',
     'k.probe_args_repair, k.int2, cond)',
     'k.probe_args_repair, k.int1, cond)',
     'C7 passes with one marker'),
    ('c4-once', 'scripts/source_probes.cpp',
     'k.probe_gateway_persistent, k.int2, cond)',
     'k.probe_gateway_persistent, k.int1, cond)',
     'C4 passes with one marker'),
    ('c3-first-only', 'scripts/source_probes.cpp',
     '  both = s.contains(at.in2, s.global(at.text2, text), second);',
     '  (void)second;',
     'C3, C5 and C6 ignore the second text'),
    # section D
    ('d-entry-lost', 'scripts/carriers.cpp',
     '  if (exc) aim(exc.get(), *carrier_->code, here_, globals_, globals_);',
     '  if (exc && !exc) aim(exc.get(), *carrier_->code, here_, globals_, globals_);',
     "e's traceback lacks its statement"),
    ('d-catches-all', 'scripts/compile_gate.cpp',
     'PyErr_GivenExceptionMatches(error.get(), PyExc_Exception)',
     'PyErr_GivenExceptionMatches(error.get(), PyExc_BaseException)',
     'an interrupt in compile becomes a failed check'),
    ('d-e-left', 'scripts/compile_gate.cpp',
     '  s.unbind(sp::l175_del, k.e);\n',
     '',
     'e stays bound after the branch'),
    ('d-walk-error-lost', 'scripts/compile_gate.cpp',
     '    if (!part && PyErr_Occurred()) s.fail(sp::l179_next);\n',
     '',
     'an iterator of version parts that raises part-way ends the walk as if done'),
    ('d-version-gt', 'scripts/compile_gate.cpp',
     'k.int17}), Py_GE)',
     'k.int17}), Py_GT)',
     'version 1.53.17 fails D2'),
    # the order and count of operations on host values
    ('a5-check-after-items', 'scripts/gateway_replay.cpp',
     '  Ref check = s.global(sp::l82_check, k.check);\n  bool cond = item_is_true(s, sp::l82_r, sp::l82_item, k.int0);',
     '  bool cond = item_is_true(s, sp::l82_r, sp::l82_item, k.int0);\n  Ref check = s.global(sp::l82_check, k.check);',
     "A5's check looked up after the verdict's items are read"),
    ('a9-check-after-item', 'scripts/gateway_replay.cpp',
     '  check = s.global(sp::l93_check, k.check);\n  cond = item_is_true(s, sp::l93_r, sp::l93_item, k.int0);',
     '  cond = item_is_true(s, sp::l93_r, sp::l93_item, k.int0);\n  check = s.global(sp::l93_check, k.check);',
     "A9's check looked up after the verdict's item is read"),
    ('a-r-looked-up-once', 'scripts/gateway_replay.cpp',
     '  Ref cond = s.compare(at.cond, s.global(at.r, k.r), verdict, Py_EQ);\n  Ref detail = s.concat(at.string, k.got, s.text(at.format, s.global(at.r2, k.r)));',
     '  Ref r = s.global(at.r, k.r);\n  Ref cond = s.compare(at.cond, r, verdict, Py_EQ);\n  Ref detail = s.concat(at.string, k.got, s.text(at.format, r));',
     'the detail is built from the r the comparison saw, not r looked up after it'),
    ('a-detail-before-compare', 'scripts/gateway_replay.cpp',
     '  Ref cond = s.compare(at.cond, s.global(at.r, k.r), verdict, Py_EQ);\n  Ref detail = s.concat(at.string, k.got, s.text(at.format, s.global(at.r2, k.r)));',
     '  Ref detail = s.concat(at.string, k.got, s.text(at.format, s.global(at.r2, k.r)));\n  Ref cond = s.compare(at.cond, s.global(at.r, k.r), verdict, Py_EQ);',
     'the detail is formatted before the comparison'),
    ('b-check-after-repair', 'scripts/args_repair.cpp',
     '  Ref check = s.global(at.check, k.check);\n  Ref result = repair(s, at.r, at.call, argument);',
     '  Ref result = repair(s, at.r, at.call, argument);\n  Ref check = s.global(at.check, k.check);',
     "check looked up after R's call in B1, B5, B6 and B8"),
    ('b3-get-without-default', 'scripts/args_repair.cpp',
     'k.get, k.key_command, k.empty_text)',
     'k.get, k.key_command)',
     'B3 calls fixed.get without its default'),
    ('b4-v-looked-up-again', 'scripts/args_repair.cpp',
     '  Ref holder = static_cast<Ref&&>(v);',
     '  Ref holder = s.global(sp::l115_v, k.v);',
     "B4's get goes to v looked up again, not to the value its truth test saw"),
    ('b7-v-once', 'scripts/args_repair.cpp',
     '  Ref detail = got_repr(s, at.repr, at.string, s.global(at.v2, k.v));',
     '  Ref detail = got_repr(s, at.repr, at.string, Ref::borrow(v.get()));',
     'B7 to B10b show the v they compared, not v looked up again'),
    ('c-check-after-cond', 'scripts/source_probes.cpp',
     '  cond = s.compare(sp::l147_compare, marker, explicit_only, Py_LT);\n  co_await s.at(sp::l146_call);',
     '  cond = s.compare(sp::l147_compare, marker, explicit_only, Py_LT);\n  co_await s.at(sp::l146_call);\n  check = s.global(sp::l146_check, k.check);',
     'C2 looks check up after its condition'),
    ('d2-version-read-once', 'scripts/compile_gate.cpp',
     's.text(sp::l180_format, again)',
     's.text(sp::l180_format, version)',
     "D2's detail shows the version read once for _vparts"),
    ('d-f-read-once', 'scripts/compile_gate.cpp',
     'compile_label(s, sp::l173_f, sp::l173_format, sp::l173_string)',
     's.concat(sp::l173_string, k.compile_prefix, PyTuple_GET_ITEM(k.compile_list, 0))',
     'the compile label does not read f'),
    ('exit-truth-before-sys', 'scripts/harness.cpp',
     '  Ref exit = s.attr(sp::l186_dot_exit, s.global(sp::l186_sys, k.sys), k.exit);\n  const bool any_failed = s.truth(sp::l186_bool, s.global(sp::l186_FAIL, k.FAIL));',
     '  const bool any_failed = s.truth(sp::l186_bool, s.global(sp::l186_FAIL, k.FAIL));\n  Ref exit = s.attr(sp::l186_dot_exit, s.global(sp::l186_sys, k.sys), k.exit);',
     'line 186 tests FAIL before it looks up sys.exit'),
    # texts that are not exactly str
    ('str-of-any-text', 'scripts/frame.cpp',
     '  if (PyUnicode_CheckExact(x.p)) return Ref::borrow(x.p);\n  PyObject* stack[] = {nullptr, x.p};',
     '  if (PyUnicode_Check(x.p)) return Ref::borrow(x.p);\n  PyObject* stack[] = {nullptr, x.p};',
     'a text subclass is used as it is where the script calls str on it (B3, the compile path)'),
    ('compile-path-not-str', 'scripts/compile_gate.cpp',
     '  Ref path = s.str(sp::l172_call_2, joined);',
     '  Ref path = Ref::borrow(joined.get());',
     'the joined path goes to py_compile without str'),
    # keywords, from-imports, the globals, the lifecycle
    ('keywords-by-identity', 'scripts/harness.cpp',
     '    if (texts_equal(keyword, params[i]) == 1) return i;',
     '    (void)keyword;',
     "a keyword equal to a parameter's name but not that object binds nothing"),
    ('no-submodule-fallback', 'scripts/frame.cpp',
     '  PyObject* submodule = PyImport_GetModule(full.get());',
     '  PyObject* submodule = nullptr;',
     'from X import N ignores the module-table entry X.N'),
    ('fail-bound-first', 'scripts/harness.cpp',
     '  s.bind(sp::l41_store_PASS, k.PASS, k.int0);\n  s.bind(sp::l41_store_FAIL, k.FAIL, k.int0);',
     '  s.bind(sp::l41_store_FAIL, k.FAIL, k.int0);\n  s.bind(sp::l41_store_PASS, k.PASS, k.int0);',
     'FAIL stands before PASS among the globals'),
    ('record-kept-after-exit', 'scripts/vendrik.cpp',
     '  Py_CLEAR(process.module);\n  return -1;',
     '  if (!PyErr_ExceptionMatches(PyExc_SystemExit)) Py_CLEAR(process.module);\n  return -1;',
     'a second import after the exit request runs nothing'),
    # the probes' texts
    ('probe-seen-model', 'scripts/constants.hpp',
     'X(probe_seen_models, "_seen_models")',
     'X(probe_seen_models, "_seen_model")',
     'C3 passes on a host with _seen_model only'),
    ('probe-explicit-head', 'scripts/constants.hpp',
     'X(probe_explicit_candidates, "[v1.52.124] ',
     'X(probe_explicit_candidates, "v1.52.124] ',
     'C2 finds the text without its bracket'),
    ('probe-args-repair-short', 'scripts/constants.hpp',
     'X(probe_args_repair, "v1.53.17-args-repair")',
     'X(probe_args_repair, "v1.53.17-args-repai")',
     'C7 counts a marker one letter short'),
    ('probe-quoted-unquoted', 'scripts/constants.hpp',
     'X(probe_quoted_no_available_channel, "\\"no available channel\\"")',
     'X(probe_quoted_no_available_channel, "no available channel\\"")',
     'C8 finds a phrase opened without its quote'),
    # the encoding of each open
    ('sources-default-encoding', 'scripts/source_probes.cpp',
     'path, k.utf_8));',
     'path, nullptr));',
     'the four sources are read in the default encoding'),
    ('manifest-utf8', 'scripts/compile_gate.cpp',
     '  Ref manifest = s.open(sp::l177_call, k.path_package_json);',
     '  Ref manifest = s.open(sp::l177_call, k.path_package_json, k.utf_8);',
     'package.json is read as UTF-8'),
    # the frames that carry the statements
    ('span-off-by-one', 'scripts/constants.hpp',
     'X(l66_call, 66, 4, 66, 13)',
     'X(l66_call, 66, 4, 66, 12)',
     "the carets under A1's classifier call end one column early"),
    ('site-missing', 'scripts/constants.hpp',
     'S(l66_call), S(l67_check), S(l68_compare), AFTER(l67_call, l68_string),',
     'S(l66_call), S(l67_check), AFTER(l67_call, l68_string),',
     "A1's comparison runs at line 67: the verdict's __eq__ and __format__ find that line as their caller"),
    ('frame-builtins-globals', 'scripts/carriers.cpp',
     'result = PyEval_EvalCode(code.made, globals_, globals_);',
     'result = PyEval_EvalCode(code.made, PyModule_GetDict(process.builtins), globals_);',
     "the body's frame has the builtins' globals: host code finds __name__ builtins, warnings go to their registry"),
    ('check-frame-locals', 'scripts/carriers.cpp',
     '        function == nullptr ? nullptr : PyObject_Vectorcall(function, check_arguments, 3, nullptr);',
     '        PyEval_EvalCode(code.made, globals_, globals_);',
     "check's frame has the module's globals as locals, not name, cond and detail"),
    ('code-kept-per-run', 'scripts/carriers.cpp',
     '  Carrier c;\n',
     '  Py_INCREF(code.made);\n  Carrier c;\n',
     'each frame keeps a reference to its code object'),
    ('entry-not-aimed', 'scripts/carriers.cpp',
     'span_code(code, where)',
     'span_code(code, code.sites[0])',
     "an entry shows its frame's first site: the line and carets of another statement"),
    ('entry-line-off', 'scripts/carriers.cpp',
     '    shown_entry->tb_lineno = kSpans[where].line;\n',
     '    shown_entry->tb_lineno = kSpans[where].line + 1;\n',
     "an entry names the line after its statement's"),
    ('name-error-without-name', 'scripts/carriers.cpp',
     '  if (PyObject_SetAttr(exc, k.name, name) < 0) PyErr_Clear();\n',
     '',
     "the suite's NameError carries no name: no suggestion under it"),
    ('step-runs-a-running-task', 'scripts/carriers.cpp',
     '  if (!c->waiting || (index != c->target && !code.handles[index])) {',
     '  if (c->waiting && (index != c->target && !code.handles[index])) {',
     'equivalent: the frame steps a site only while its task waits (host code that calls the step '
     'object while a statement runs is in a frame of its own), and once the task has ended neither '
     'code has a site or a line event left, so no jump reaches one'),
    ('step-any-frame', 'scripts/carriers.cpp',
     '    if (!ours) return idle(self, value, thread);',
     '    (void)ours;',
     "host code that calls the step object from code of its own at a site's offset resumes the suite in its frame"),
    # the one call that differs between versions
    ('texts-equal-313', 'scripts/frame.hpp',
     'PyUnicode_Compare(a, b) == 0 ? 1 : 0',
     'PyUnicode_Compare(a, b) != 0 ? 1 : 0',
     "on 3.13 a keyword equal to a parameter's name but not that object binds no parameter"),
    # the suite's script
    ('script-a5-order', 'scripts/vendrik',
     'check("A5 真 429 仍瞬态可重试", r[0] is True and r[2] is True',
     'check("A5 真 429 仍瞬态可重试", r[2] is True and r[0] is True',
     "the script reads A5's items in another order than the module"),
    # faults that only machines of another byte order or word size show
    ('texts-read-little-endian', 'scripts/constants.cpp',
     '    for (Py_ssize_t j = 0; j < size; ++j) to[j] = from[j];\n',
     '    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(from);\n'
     '    for (Py_ssize_t j = 0; j < size; ++j)\n'
     '      to[j] = static_cast<Py_UCS2>(bytes[2 * j] | bytes[2 * j + 1] << 8);\n',
     'on a big-endian machine every text beyond Latin-1 comes out byte-swapped'),
    ('count-as-long-long', 'scripts/harness.cpp',
     'positional argument%.1s (%zd given)',
     'positional argument%.1s (%lld given)',
     "on a 32-bit machine check()'s binding error gives a count read from beyond the argument"),
    # where a frame stands, and what it shows, at every point of a run
    ('line-event-at-site-reached', 'scripts/carriers.cpp',
     '      where = code.where_at[unit];',
     '      where = -1;',
     'a trace function raising at a line event: the entry names the line before'),
    ('line-start-at-the-site', 'scripts/carriers.cpp',
     'put(LOAD_CONST, 0, begins ? start_of(p.at) : p.at);',
     'put(LOAD_CONST, 0, begins ? p.at : p.at);',
     "a line event's position (and the carets of what it raises) is the site's, not the line's first instruction"),
    ('line-start-for-the-step', 'scripts/carriers.cpp',
     '      where = code.where_at[unit];',
     '      where = code.where_at[unit + 1 < code.units ? unit + 1 : unit];',
     'an exception raised at a line event carries the span of the operation after it'),
    ('entry-locals-of-check-empty', 'scripts/carriers.cpp',
     '      if (locals == nullptr) frame_locals = Ref::steal(PyFrame_GetLocals(first->tb_frame));\n',
     '',
     "check's entry: its frame's locals empty for capture_locals, pytest --showlocals, pdb post-mortem"),
    ('handled-not-restored', 'scripts/constants.hpp',
     'piece::op(Is::pop_except, sp::l175_call_2)',
     'piece::op(Is::pop_top, sp::l175_call_2)',
     "after D's except branch, the exception the importer was handling is gone (sys.exception(), chained parts)"),
    ('e-deleted-raises', 'scripts/frame.cpp',
     '    take_status(where, PyDict_Pop(globals_, name, nullptr));',
     '    take_status(where, PyDict_DelItem(globals_, name));',
     'host code that deletes e during the except branch ends the run with KeyError'),
    # values of other types where the script converts or tests truth
    ('text-of-float-subclass', 'scripts/frame.cpp',
     '  return take(where, PyObject_Format(x.p, k.empty_text));',
     '  if (PyFloat_Check(x.p)) return take(where, PyObject_Repr(x.p));\n  return take(where, PyObject_Format(x.p, k.empty_text));',
     "an f-string field holding a float subclass with its own __str__ is shown by repr"),
    ('digits-only-true', 'scripts/compile_gate.cpp',
     '    const bool whole = s.truth(sp::l179_bool, digits);',
     '    const bool whole = s.truth(sp::l179_bool, digits) && digits.get() == Py_True;',
     'a version part whose isdigit() answers 1 is skipped'),
    ('texts-kept-on-failure', 'scripts/constants.cpp',
     '  for (auto slot : kSlots) Py_CLEAR(k.*slot);\n',
     '',
     'an import that fails for lack of memory while the texts are made leaves them behind'),
    ('synthetic-entry-code-kept', 'scripts/frame.cpp',
     '  Py_XDECREF(code);\n  PyErr_Clear();  // no memory for the entry',
     '  PyErr_Clear();  // no memory for the entry',
     'each entry made outside any statement (a call of check that does not bind) keeps its code'),
    ('check-locals-swapped', 'scripts/harness.cpp',
     'PyObject* const arguments[] = {name, cond, detail};',
     'PyObject* const arguments[] = {name, detail, cond};',
     "check's frame shows cond holding the detail text (f_locals, a debugger's p)"),
    ('entry-first-line-of-the-span', 'scripts/carriers.cpp',
     'one(pieces, 3, nullptr, 0, carrier.first_line, false);',
     'one(pieces, 3, nullptr, 0, kSpans[where].line, false);',
     "an entry's code starts at the failing line, not at 1 or 44 (inspect, long tracebacks)"),
    ('banner-line-without-site', 'scripts/constants.hpp',
     'PRINT(l54_call, 1), PRINT(l55_call, 1), PRINT(l56_call, 1),',
     'PRINT(l54_call, 1), PRINT(l56_call, 1),',
     "line 55's print runs at the site of line 54: a stdout that looks at its caller, a tracer"),
    ('second-line-without-site', 'scripts/constants.hpp',
     'S(l157_check), S(l158_in),',
     'S(l157_check),',
     'no line event at 158, no return to 157'),
    ('d2-check-after-the-version', 'scripts/compile_gate.cpp',
     '  Ref check = s.global(sp::l180_check, k.check);\n  Ref vparts = s.global(sp::l180__vparts, k.vparts);\n  Ref at_least =\n      s.compare(sp::l180_compare, vparts, s.list(sp::l180_list, {k.int1, k.int53, k.int17}), Py_GE);\n  Ref again = s.item(sp::l180_item, s.global(sp::l180_pkg, k.pkg), k.version);',
     '  Ref vparts = s.global(sp::l180__vparts, k.vparts);\n  Ref at_least =\n      s.compare(sp::l180_compare, vparts, s.list(sp::l180_list, {k.int1, k.int53, k.int17}), Py_GE);\n  Ref again = s.item(sp::l180_item, s.global(sp::l180_pkg, k.pkg), k.version);\n  Ref check = s.global(sp::l180_check, k.check);',
     "D2 looks up check after it reads pkg['version'] again"),
    ('b4-check-after-the-truth', 'scripts/args_repair.cpp',
     '  check = s.global(sp::l115_check, k.check);\n  Ref v = s.global(sp::l115_v, k.v);\n  co_await s.at(sp::l115_if);\n  holds = s.truth(sp::l115_bool, v);',
     '  Ref v = s.global(sp::l115_v, k.v);\n  co_await s.at(sp::l115_if);\n  holds = s.truth(sp::l115_bool, v);\n  check = s.global(sp::l115_check, k.check);',
     "B4 looks up check after v's truth test"),
    ('c5-check-at-the-second-line', 'scripts/source_probes.cpp',
     '  check = s.global(sp::l153_check, k.check);\n  co_await s.at(sp::l154_in);',
     '  co_await s.at(sp::l154_in);\n  check = s.global(sp::l153_check, k.check);',
     "C5 looks up check once the frame stands at line 154"),
    ('c2-src-looked-up-once', 'scripts/source_probes.cpp',
     '      s.method(sp::l147_dot_find_2, sp::l147_call_2, s.global(sp::l147_src_2, k.src), k.find,',
     '      s.method(sp::l147_dot_find_2, sp::l147_call_2, s.global(sp::l147_src, k.src), k.find,',
     "C2's second lookup of src at the first one's span"),
    ('find-attribute-under-the-call', 'scripts/source_probes.cpp',
     '  Ref marker = s.method(sp::l147_dot_find, sp::l147_call,',
     '  Ref marker = s.method(sp::l147_call, sp::l147_call,',
     "an AttributeError of src.find carets the whole call"),
    ('jump-forward-followed', 'scripts/carriers.cpp',
     '(index != c->target && !code.handles[index])',
     '(index < c->target && !code.handles[index])',
     "a debugger's jump forward runs the statement jumped over as if no jump had been made"),
    ('frame-known-by-code-alone', 'scripts/carriers.cpp',
     '    if (c->frame != nullptr) return idle(self, value, thread);\n',
     '',
     "host code that runs the running frame's own code object in a frame of its own steps the suite"),
    ('chained-entry-at-the-site', 'scripts/frame.cpp',
     '  aim_entry(*carrier_->code, here_, globals_,',
     '  aim_entry(*carrier_->code, site(), globals_,',
     "the entry of what D's except branch handles carets line 172's site, not the operation that failed"),
    ('binding-error-keeps-globals', 'scripts/harness.cpp',
     '  add_traceback(globals, kCheckFunction, 44);',
     '  Py_INCREF(globals);\n  add_traceback(globals, kCheckFunction, 44);',
     'each call of check that does not bind keeps a reference to the globals'),
    # the carrying codes' control flow
    ('branch-falls-through', 'scripts/carriers.cpp',
     'label_at[p.label] - after, p.jump,',
     'after - after, p.jump,',
     "a test's jump goes nowhere: the frame runs the path not taken, coverage and tracers see it"),
    ('branch-answer-ignored', 'scripts/carriers.cpp',
     'if (code.decides[index]) return Py_NewRef(c->outcome ? Py_True : Py_False);',
     'if (code.decides[index]) Py_RETURN_TRUE;',
     'every test of the frame takes one way, whatever the statement found'),
    ('loop-does-not-loop', 'scripts/constants.hpp',
     'piece::back(sp::l179_back, 20)',
     'piece::nop(sp::l179_back)',
     "a version part that is not a number ends the comprehension's loop"),
    ('handler-region-too-short', 'scripts/constants.hpp',
     'S(l172_call_3), CALLS(l173_check, l173_call), piece::label(12),',
     'S(l172_call_3), piece::label(12), CALLS(l173_check, l173_call),',
     "what check raises at line 173 is not section D's except branch's to handle"),
    ('loop-ends-at-its-for', 'scripts/constants.hpp',
     '  piece::label(10),\n',
     '  piece::label(10), piece::nop(sp::l169_start),\n',
     "the loop's last branch event goes to line 169, not to 177 as the script's"),
    ('body-starts-at-its-first-site', 'scripts/constants.hpp',
     'piece::resume(sp::l0_start), piece::nop(sp::l1_start),',
     'piece::resume(sp::l32_import),',
     "the body's call event is at line 32 and it has no line 1"),
    ('check-starts-at-its-test', 'scripts/constants.hpp',
     '  piece::resume(sp::l44_start_2),',
     '  piece::resume(sp::l46_bool),',
     "check's call event is at line 46, not 44"),
    ('detail-not-read-from-the-frame', 'scripts/harness.cpp',
     'Ref said = s.text(sp::l51_format_2, s.local(1));',
     'Ref said = s.text(sp::l51_format_2, k.empty_text);',
     "a failing check's detail written through the frame is not printed"),
    ('foreign-frame-answers-none', 'scripts/carriers.cpp',
     '    if (at >= 0 && ours->calls[at] != 0) return Py_NewRef(self);\n  }\n  Py_RETURN_FALSE;\n}',
     '    if (at >= 0 && ours->calls[at] != 0) return Py_NewRef(self);\n  }\n  Py_RETURN_NONE;\n}',
     "the code run in a host's own frame meets a test that is not a bool"),
    ('check-call-at-its-name', 'scripts/constants.hpp',
     'CALLS(l78_check, l78_call)',
     'S(l78_check)',
     "while A4's check runs, the body frame stands at the name check, not at the whole call"),
    ('repair-call-at-the-name', 'scripts/constants.hpp',
     'CALLS(l107_check, l107_call)',
     'S(l107_check)',
     "while B1's repair function runs, its caller stands at the name check, not at R's call"),
    ('second-repair-at-the-comparison', 'scripts/constants.hpp',
     'CALLS(l119_dict, l119_call_2)',
     'S(l119_dict)',
     "B6's second repair call finds its caller at the dictionary, not at its own call"),
    ('straight-check-without-detail', 'scripts/frame.hpp',
     'call_own_check(stack + 1, sizeof...(A))',
     'call_own_check(stack + 1, 2)',
     "the suite's own check, called straight, drops a failing check's detail"),
    ('own-entry-kept-anywhere', 'scripts/carriers.cpp',
     'code.where_at[unit] == where) {',
     'code.where_at[unit] != kNowhere) {',
     "a failing operation's entry shows its statement's site, not the operation (carets, column)"),
    # tools on failing paths, the step object away from its sites, faults of two points
    ('comprehension-reraise-nowhere', 'scripts/constants.hpp',
     'piece::op(Is::reraise, sp::l179_list)',
     'piece::op(Is::reraise)',
     "an isdigit that raises: no line event for 179, a kept body frame's f_lineno None"),
    ('comprehension-region-gone', 'scripts/constants.hpp',
     '  {20, 21, 22, 0, false},  // the comprehension\'s loop\n',
     '',
     "monitoring loses the comprehension's EXCEPTION_HANDLED and RERAISE"),
    ('except-block-to-cleanup', 'scripts/constants.hpp',
     '{15, 18, 17, 1, true},   // its block',
     '{15, 18, 19, 1, true},   // its block',
     "one EXCEPTION_HANDLED and one RERAISE fewer than the script when the except branch fails"),
    ('except-handler-reraise-0', 'scripts/constants.hpp',
     'piece::op(Is::reraise, kNowhere, 1),  // e is gone',
     'piece::op(Is::reraise, kNowhere, 0),  // e is gone',
     "a body frame kept past a failing except branch has f_lineno None, not 175"),
    ('two-line-call-raises-at-its-line', 'scripts/constants.hpp',
     'AFTER(l67_call, l68_string)',
     'S(l67_call)',
     "A1's check raising: RAISE and PY_UNWIND of the body at 67, the script's at 68"),
    ('truth-step-error-lost', 'scripts/carriers.cpp',
     'return answer ? 0 : -1;',
     'return 0;',
     "a failing statement at a two-line call goes on as if it had not failed"),
    ('two-line-c-call-not-deferred', 'scripts/carriers.cpp',
     'if (code.defers[index] && !c->run->raised_in_callee()) {',
     'if (code.defers[index] && false) {',
     "check rebound to None: A1's TypeError shows RAISE and PY_UNWIND at 68, the script's at 67"),
    ('callee-never-python', 'scripts/frame.cpp',
     'if (f != process.check && !Py_IS_TYPE(f, &PyFunction_Type)) return false;',
     'return false;',
     "A1's check raising inside: RAISE and PY_UNWIND of the body at 67, the script's at 68"),
    ('idle-step-false-to-a-local', 'scripts/carriers.cpp',
     'if (value != nullptr && at == kHandsOn) return Py_NewRef(self);',
     'if (value != nullptr && at == kHandsOn) return Py_NewRef(Py_False);',
     "check's code run in a frame of a host's own raises TypeError, not None"),
    ('print-argument-lost', 'scripts/frame.hpp',
     'c->call_count = static_cast<int>(sizeof...(A));',
     'c->call_count = 0;',
     "every line of the report printed as None"),
    ('print-called-from-cpp-again', 'scripts/frame.hpp',
     'if (c == nullptr || c->reached < 0 || c->code->calls[c->reached] == 0) {',
     'if (true) {',
     "profilers and sys.monitoring see no call of print, but one of the step object"),
    ('idle-call-site-not-callable', 'scripts/carriers.cpp',
     'if (at >= 0 && ours->calls[at] != 0) return Py_NewRef(self);',
     'if (at >= 0 && ours->calls[at] != 0) return Py_NewRef(Py_False);',
     "the body's code run in a frame of a host's own raises TypeError at print's call, not None"),
    ('step-and-any-left', 'scripts/carriers.cpp',
     '  if (self != step_object) Py_RETURN_NOTIMPLEMENTED;  // a host\'s value & the step\n',
     '',
     "5 & step answers False, not TypeError"),
    ('manifest-opened-before-load', 'scripts/compile_gate.cpp',
     '  Ref load = s.attr(sp::l177_dot_load, s.global(sp::l177_json, k.json), k.load);\n'
     '  Ref manifest = s.open(sp::l177_call, k.path_package_json);\n',
     '  Ref manifest = s.open(sp::l177_call, k.path_package_json);\n'
     '  Ref load = s.attr(sp::l177_dot_load, s.global(sp::l177_json, k.json), k.load);\n',
     "json without load and no package.json: FileNotFoundError, not the script's AttributeError"),
    ('compile-check-at-its-name', 'scripts/constants.hpp',
     'CALLS(l173_check, l173_call)',
     'S(l173_check)',
     "line 173's check raising, then the except branch: 173's chained entry carets its name only"),
    ('lazy-imports-ignored', 'scripts/vendrik.cpp',
     'if (PyImport_GetLazyImportsMode() == PyImport_LAZY_ALL) {',
     'if (false && PyImport_GetLazyImportsMode() == PyImport_LAZY_ALL) {',
     "under lazy imports a missing host module fails at its import, line 57, not at its use"),
    ('lazy-import-made-eager', 'scripts/carriers.cpp',
     'put(IMPORT_NAME, p.arg << 2, p.at);',
     'put(IMPORT_NAME, (p.arg << 2) | 2, p.at);',
     "the frame's imports resolved at once: -X importtime's tree, the error at line 57"),
    ('lazy-resolution-unchained', 'scripts/frame.cpp',
     '    if (resolved && PyDict_SetItem(globals_, name, resolved.get()) < 0) resolved = Ref();',
     '    if (!resolved) {\n      PyObject* e = PyErr_GetRaisedException();\n'
     '      PyException_SetCause(e, nullptr);\n      PyErr_SetRaisedException(e);\n    }\n'
     '    if (resolved && PyDict_SetItem(globals_, name, resolved.get()) < 0) resolved = Ref();',
     "a failing resolution without the chained ImportError of its import"),
    ('lazy-object-kept', 'scripts/frame.cpp',
     '    const Ref lazy = Ref::steal(value);',
     '    const Ref lazy = Ref::borrow(value);',
     "under lazy imports each run keeps a reference per name it resolves"),
    ('held-package-without-name', 'scripts/frame.cpp',
     '    if (has > 0)\n      module = take(import, held);',
     '    if (has >= 0)\n      module = take(import, held);',
     "a loaded package lacking N: its submodule N is not imported, line 57 fails"),
]

# Mutants of code that only some versions compile.
ONLY_ON = {"texts-equal-313": ("3.13",), "lazy-imports-ignored": ("3.15",),
           "lazy-import-made-eager": ("3.15",), "lazy-resolution-unchained": ("3.15",),
           "lazy-object-kept": ("3.15",)}
# Mutants that only these machines tell apart: with --arch one of them, its
# mutants are the ones run unless others are named; the rest run only on x86-64.
ONLY_ON_MACHINES = {"texts-read-little-endian": ("s390x",),
                    "count-as-long-long": ("armhf", "i386")}


def sh(command, cwd, timeout=None):
    return subprocess.run(command, cwd=cwd, capture_output=True, text=True, timeout=timeout)


def failed_tests(ctest_output):
    return sorted(set(re.findall(r"^\s*\d+ - (\S+) \(", ctest_output, re.M)))


def main():
    parser = argparse.ArgumentParser(prog="tools/mutants.sh")
    parser.add_argument("--version", default="3.14")
    parser.add_argument("--arch", default="amd64", help="a machine of tools/machines.sh")
    parser.add_argument("--list", action="store_true", help="list the mutants and stop")
    parser.add_argument("names", nargs="*", help="only these mutants")
    args = parser.parse_args()
    if args.list:
        for name, file, _, _, what in MUTANTS:
            print(f"{name:26} {file:28} {what}")
        return 0
    def of_machine(name):
        machines = ONLY_ON_MACHINES.get(name)
        return args.arch in machines if machines else args.arch == "amd64"

    chosen = [m for m in MUTANTS if (m[0] in args.names if args.names else of_machine(m[0]))
              and args.version in ONLY_ON.get(m[0], (args.version,))]
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    work = tempfile.mkdtemp(prefix="vendrik-mutants-")
    tree = os.path.join(work, "tree")
    files = sh(["git", "ls-files", "-z"], repo).stdout.split("\0")
    for rel in filter(None, files):
        os.makedirs(os.path.dirname(os.path.join(tree, rel)), exist_ok=True)
        shutil.copy2(os.path.join(repo, rel), os.path.join(tree, rel))
    env = {**os.environ, "VENDRIK_CACHE": os.path.join(repo, ".cache")}
    jobs = str(os.cpu_count() or 2)

    def build_and_test():
        built = subprocess.run([os.path.join(tree, "tools", "build.sh"), args.version, "--all",
                                "--arch", args.arch], cwd=tree, env=env, capture_output=True,
                               text=True)
        if built.returncode != 0:
            return None, built.stderr[-2000:]
        build = built.stdout.strip().splitlines()[-1]
        tested = sh(["ctest", "--test-dir", build, "-j", jobs, "--timeout", "900"], tree)
        return failed_tests(tested.stdout), tested.stdout

    print(f"tree copied to {tree}; the unmutated tree first", flush=True)
    failing, log = build_and_test()
    if failing is None or failing:
        print("the unmutated tree does not build or pass:", failing, log[-3000:])
        return 2
    survivors = []
    for name, file, text, replacement, what in chosen:
        path = os.path.join(tree, file)
        with open(path, encoding="utf-8") as f:
            original = f.read()
        if original.count(text) != 1:
            print(f"{name}: its text stands {original.count(text)} times in {file}")
            survivors.append((name, "does not apply"))
            continue
        with open(path, "w", encoding="utf-8") as f:
            f.write(original.replace(text, replacement))
        started = time.monotonic()
        try:
            failing, log = build_and_test()
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write(original)
        took = time.monotonic() - started
        if failing is None:
            print(f"{name}: does not build ({took:.0f} s)\n{log}", flush=True)
            survivors.append((name, "does not build"))
        elif failing:
            print(f"{name}: killed by {', '.join(failing)} ({took:.0f} s)", flush=True)
        elif what.startswith("equivalent:"):
            print(f"{name}: survived, {what} ({took:.0f} s)", flush=True)
        else:
            print(f"{name}: SURVIVED ({what}) ({took:.0f} s)", flush=True)
            survivors.append((name, what))
    equivalent = sum(1 for m in chosen if m[4].startswith("equivalent:"))
    print(f"\n{len(chosen) - len(survivors) - equivalent} of {len(chosen) - equivalent} killed, "
          f"{equivalent} equivalent")
    for name, what in survivors:
        print(f"survivor: {name}: {what}")
    shutil.rmtree(work, ignore_errors=True)
    return 1 if survivors else 0


if __name__ == "__main__":
    sys.exit(main())
