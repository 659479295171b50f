"""Applies each mutant of the module's sources to a copy of the tree, builds
every variant, runs the tests and prints which tests kill it; the survivors
come last. Run by tools/mutants.sh; see there for the arguments.

A mutant is one edit a user could see (a text, an order, a kept reference, a
swallowed error, a script line, a lost exception context), unless its entry
begins with "equivalent:" and says why none could; those are expected to
survive.
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

# (name, file, text, replacement, what a user would see or why nothing)
MUTANTS = [
    # the build's link
    ('unique-symbol-exported', 'CMakeLists.txt',
     'list(APPEND VENDRIK_LINK_OPTIONS -Wl,--version-script=${CMAKE_BINARY_DIR}/exports.map)\n',
     '',
     "the noop coroutine's frame exported with the GNU unique binding: bound across every "
     "loaded object, the module file never unloaded"),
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
    ('builtins-first', 'scripts/run.cpp',
     '  int found = PyDict_GetItemRef(globals_, name, &value);\n  [[maybe_unused]] const bool global = found > 0;\n  if (found == 0 && process.builtins != nullptr) {\n    found = PyObject_GetOptionalAttr(process.builtins, name, &value);\n  }',
     '  int found = process.builtins != nullptr\n                  ? PyObject_GetOptionalAttr(process.builtins, name, &value)\n                  : 0;\n  [[maybe_unused]] const bool global = false;\n  if (found == 0) found = PyDict_GetItemRef(globals_, name, &value);',
     'a builtin shadows a global of the same name'),
    ('name-error-text', 'scripts/run.cpp',
     '  PyErr_Format(PyExc_NameError, "name \'%U\' is not defined", name);',
     '  PyErr_Format(PyExc_NameError, "name \'%U\' not defined", name);',
     'the NameError of a global'),
    ('held-module-kept', 'scripts/run.cpp',
     '    else\n      Py_DECREF(held);\n',
     '',
     'a loaded host module without the name keeps a reference per run'),
    ('submodule-entry-name', 'scripts/run.cpp',
     '"%U.%U", module_name, name',
     '"%U:%U", module_name, name',
     'the module-table entry X.N no longer stands in'),
    ('import-error-text', 'scripts/run.cpp',
     '"cannot import name %S"',
     '"cannot import %S"',
     'the from-import error'),
    ('except-cleanup-keeps-e', 'scripts/pieces.hpp',
     'piece::named(Op::unbind, kNowhere, kNameE), piece::op(Op::reraise, kNowhere, 1),',
     'piece::op(Op::reraise, kNowhere, 1),',
     'e stays bound (to None) after an except branch an exception left'),
    ('except-cleanup-skipped', 'scripts/pieces.hpp',
     '  piece::label(17), piece::op(Op::load_none), piece::named(Op::store, kNowhere, kNameE),\n  piece::named(Op::unbind, kNowhere, kNameE), piece::op(Op::reraise, kNowhere, 1),',
     '  piece::label(17), piece::op(Op::reraise, kNowhere, 1),',
     'e stays bound to the exception, its traceback and frames, after str(e) raised'),
    ('unbind-at-failure', 'scripts/run.cpp',
     '  if (!failed_) take_status(where, PyDict_Pop(globals_, name, nullptr));',
     '  if (!failed_) {\n    take_status(where, PyDict_Pop(globals_, name, nullptr));\n'
     '  } else {\n    PyObject* pending = PyErr_GetRaisedException();\n'
     '    if (PyDict_Pop(globals_, name, nullptr) < 0) PyErr_Clear();\n'
     '    PyErr_SetRaisedException(pending);\n  }',
     "equivalent: e is unbound at a site of its own after check's call has returned; where "
     "anything before it fails, the frame's own cleanup unbinds e as it raises again, and the "
     "task never comes back to unbind it"),
    ('text-of-int-subclass', 'scripts/run.cpp',
     '  return take(where, PyObject_Format(x.p, k.empty_text));',
     '  if (PyLong_Check(x.p)) return take(where, PyObject_Repr(x.p));\n  return take(where, PyObject_Format(x.p, k.empty_text));',
     'an int subclass is shown by repr, not format'),
    ('close-loses-error', 'scripts/run.cpp',
     '    c.kept = Ref();\n    PyErr_SetRaisedException(pending);',
     '    c.kept = Ref();\n    Py_XDECREF(pending);',
     'a failed read loses its error: SystemError instead'),
    ('utf8-kept', 'scripts/source_probes.cpp',
     '{ s.hand(open, process.open, path, k.utf_8); }',
     '{\n  Py_INCREF(k.utf_8);\n  s.hand(open, process.open, path, k.utf_8);\n}',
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
     '    Ref check = s.global(at.check, k.check);\n    co_await s.at(at.cond);\n    Ref cond = s.compare(at.cond, s.global(at.r, k.r), *row.verdict, Py_EQ);',
     '    co_await s.at(at.cond);\n    Ref cond = s.compare(at.cond, s.global(at.r, k.r), *row.verdict, Py_EQ);\n    Ref check = s.global(at.check, k.check);',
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
     '       .err_ph = sp::l66_err_ph,\n',
     '       .text = &k.input_a1,\n',
     'A1 ignores a rebound err_ph'),
    ('a1-err-ph-before-c', 'scripts/gateway_replay.cpp',
     '  Ref classifier = s.global(at.c, k.C);\n  if (err_ph != kNowhere) {\n    s.hand(at.call, classifier, s.global(err_ph, k.err_ph));',
     '  Ref early = err_ph != kNowhere ? s.global(err_ph, k.err_ph) : Ref();\n  Ref classifier = s.global(at.c, k.C);\n  if (err_ph != kNowhere) {\n    s.hand(at.call, classifier, early);',
     'A1 looks err_ph up before C: with both gone, the NameError names err_ph'),
    # section B
    ('b6-detail-first-result', 'scripts/args_repair.cpp',
     '  Ref detail = got_repr(s, at.repr, at.string, s.returned(at.call2));',
     '  Ref detail = got_repr(s, at.repr, at.string, Ref::borrow(result.get()));',
     "B6 and B8 show the first call's result"),
    ('b9-always-second', 'scripts/args_repair.cpp',
     '  if (safe) {\n    co_await s.at(sp::l126_call_2);',
     '  {\n    co_await s.at(sp::l126_call_2);',
     'R(None) called after a non-None'),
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
     '.first = &k.probe_quoted_no_available_channel,\n       .at_least = &k.int1,',
     '.first = &k.probe_quoted_no_available_channel,\n       .at_least = &k.int2,',
     'C8 wants two quoted phrases'),
    ('c1-once', 'scripts/source_probes.cpp',
     '.first = &k.probe_backup_rescue,\n       .at_least = &k.int2,',
     '.first = &k.probe_backup_rescue,\n       .at_least = &k.int1,',
     'C1 passes with one marker'),
    ('c7-once', 'scripts/source_probes.cpp',
     '.first = &k.probe_args_repair,\n       .at_least = &k.int2,',
     '.first = &k.probe_args_repair,\n       .at_least = &k.int1,',
     'C7 passes with one marker'),
    ('c4-once', 'scripts/source_probes.cpp',
     '.first = &k.probe_gateway_persistent,\n       .at_least = &k.int2,',
     '.first = &k.probe_gateway_persistent,\n       .at_least = &k.int1,',
     'C4 passes with one marker'),
    ('c3-first-only', 'scripts/source_probes.cpp',
     '        cond = s.contains(at.in2, s.global(at.text2, *row.text), *row.second);',
     '        (void)row.second;',
     'C3, C5 and C6 ignore the second text'),
    # section D
    ('d-entry-lost', 'scripts/run.cpp',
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
     "    Ref cond = s.compare(at.cond, s.global(at.r, k.r), *row.verdict, Py_EQ);\n    // a two-line call's detail at a site of its own, where check's call is handed\n    co_await s.at(at.string);\n    Ref detail = s.concat(at.string, k.got, s.text(at.format, s.global(at.r2, k.r)));",
     '    Ref r = s.global(at.r, k.r);\n    Ref cond = s.compare(at.cond, r, *row.verdict, Py_EQ);\n    co_await s.at(at.string);\n    Ref detail = s.concat(at.string, k.got, s.text(at.format, r));',
     'the detail is built from the r the comparison saw, not r looked up after it'),
    ('a3-second-r-at-the-first-span', 'scripts/gateway_replay.cpp',
     '{sp::l75_check, sp::l75_r, sp::l75_compare, sp::l75_r_2, sp::l75_format,',
     '{sp::l75_check, sp::l75_r, sp::l75_compare, sp::l75_r, sp::l75_format,',
     "A3's verdict deleting r in its comparison: the NameError carets the comparison's r, not the detail's"),
    ('a-detail-before-compare', 'scripts/gateway_replay.cpp',
     "    Ref cond = s.compare(at.cond, s.global(at.r, k.r), *row.verdict, Py_EQ);\n    // a two-line call's detail at a site of its own, where check's call is handed\n    co_await s.at(at.string);\n    Ref detail = s.concat(at.string, k.got, s.text(at.format, s.global(at.r2, k.r)));",
     '    Ref detail = s.concat(at.string, k.got, s.text(at.format, s.global(at.r2, k.r)));\n    Ref cond = s.compare(at.cond, s.global(at.r, k.r), *row.verdict, Py_EQ);\n    co_await s.at(at.string);',
     'the detail is formatted before the comparison'),
    ('b-check-after-repair', 'scripts/args_repair.cpp',
     '    Ref check = s.global(at.check, k.check);\n    s.hand(at.call, s.global(at.r, k.R), *row.argument);\n    co_await s.at(at.dict);\n',
     '    s.hand(at.call, s.global(at.r, k.R), *row.argument);\n    co_await s.at(at.dict);\n    Ref check = s.global(at.check, k.check);\n',
     "check looked up after R's call in B1, B5, B6 and B8"),
    ('b3-get-without-default', 'scripts/args_repair.cpp',
     'k.key_command, k.empty_text, k.prefix_date);',
     'k.key_command, Py_None, k.prefix_date);',
     'B3 calls fixed.get with None for its default'),
    ('b4-v-looked-up-again', 'scripts/args_repair.cpp',
     '  Ref holder = static_cast<Ref&&>(v);',
     '  Ref holder = s.global(sp::l115_v, k.v);',
     "B4's get goes to v looked up again, not to the value its truth test saw"),
    ('b7-v-once', 'scripts/args_repair.cpp',
     '  Ref detail = got_repr(s, at.repr, at.string, s.global(at.v2, k.v));',
     '  Ref detail = got_repr(s, at.repr, at.string, Ref::borrow(v.get()));',
     'B7 to B10b show the v they compared, not v looked up again'),
    ('c-check-after-cond', 'scripts/source_probes.cpp',
     '    Ref cond = s.compare(sp::l147_compare, marker, explicit_only, Py_LT);\n    s.hand_check(',
     '    Ref cond = s.compare(sp::l147_compare, marker, explicit_only, Py_LT);\n    check = s.global(sp::l146_check, k.check);\n    s.hand_check(',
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
    ('compile-path-not-str', 'scripts/compile_gate.cpp',
     '    s.hand(sp::l172_call_3, compile, reinterpret_cast<PyObject*>(&PyUnicode_Type), join, root,',
     '    s.hand(sp::l172_call_3, compile, join, join, root,',
     'the joined path goes to py_compile through join again, not str'),
    # keywords, from-imports, the globals, the lifecycle
    ('keywords-by-identity', 'scripts/harness.cpp',
     '    if (texts_equal(keyword, params[i]) == 1) return i;',
     '    (void)keyword;',
     "a keyword equal to a parameter's name but not that object binds nothing"),
    ('no-submodule-fallback', 'scripts/run.cpp',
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
    ('probe-seen-model', 'scripts/texts.hpp',
     'X(probe_seen_models, "_seen_models")',
     'X(probe_seen_models, "_seen_model")',
     'C3 passes on a host with _seen_model only'),
    ('probe-explicit-head', 'scripts/texts.hpp',
     'X(probe_explicit_candidates, "[v1.52.124] ',
     'X(probe_explicit_candidates, "v1.52.124] ',
     'C2 finds the text without its bracket'),
    ('probe-args-repair-short', 'scripts/texts.hpp',
     'X(probe_args_repair, "v1.53.17-args-repair")',
     'X(probe_args_repair, "v1.53.17-args-repai")',
     'C7 counts a marker one letter short'),
    ('probe-quoted-unquoted', 'scripts/texts.hpp',
     'X(probe_quoted_no_available_channel, "\\"no available channel\\"")',
     'X(probe_quoted_no_available_channel, "no available channel\\"")',
     'C8 finds a phrase opened without its quote'),
    # the encoding of each open
    ('sources-default-encoding', 'scripts/source_probes.cpp',
     's.hand(open, process.open, path, k.utf_8); }',
     's.hand(open, process.open, path, Py_None); }',
     'the four sources are read in the default encoding'),
    # the frames that carry the statements
    ('span-off-by-one', 'tools/spans.py',
     '        positions[name] = (p.lineno, p.col_offset, p.end_lineno, p.end_col_offset)',
     '        positions[name] = (p.lineno, p.col_offset, p.end_lineno, p.end_col_offset - (name == "l66_call"))',
     "the carets under A1's classifier call end one column early"),
    ('site-missing', 'scripts/pieces.hpp',
     'S(l67_check), S(l68_compare), piece::callee(sp::l68_string)',
     'S(l67_check), piece::callee(sp::l68_string)',
     "A1's comparison runs at line 67: the verdict's __eq__ and __format__ find that line as their caller"),
    ('frame-builtins-globals', 'scripts/run.cpp',
     'result = PyEval_EvalCode(code.made, globals_, globals_);',
     'result = PyEval_EvalCode(code.made, PyModule_GetDict(process.builtins), globals_);',
     "the body's frame has the builtins' globals: host code finds __name__ builtins, warnings go to their registry"),
    ('check-frame-locals', 'scripts/run.cpp',
     '        function == nullptr ? nullptr : PyObject_Vectorcall(function, check_arguments, 3, nullptr);',
     '        PyEval_EvalCode(code.made, globals_, globals_);',
     "check's frame has the module's globals as locals, not name, cond and detail"),
    # host threads: each thread's steps find only its own carriers
    ('carriers-one-stack', 'scripts/steps.hpp',
     '  *c.back = c.next;\n  if (c.next != nullptr) c.next->back = c.back;',
     '  running = c.next;',
     "the running frames one stack for the process: a host thread's check ending mid-run restores another thread's frame, SystemError: a call with no frame to make it"),
    ('carrier-left-linked', 'scripts/steps.hpp',
     '  if (c.next != nullptr) c.next->back = c.back;\n',
     '',
     "a frame that ends out of turn leaves the next one linked to it: a later frame's end writes into one that is gone, the run hangs or crashes"),
    ('step-thread-check-dropped', 'scripts/steps.hpp',
     '  Carrier* c = running;\n  while (c != nullptr && c->thread != thread) c = c->next;\n  return c;',
     '  static_cast<void>(thread);\n  return running;',
     "a step finds the newest frame of any thread: the suite's call sites resume a host thread's check, SystemError"),
    # a task's frame that cannot be had: charged to the run it belongs to
    ('task-failure-by-thread', 'scripts/run.cpp',
     'void task_frame_missing(Run& run) noexcept { run.no_memory(); }',
     'void task_frame_missing(Run& run) noexcept {\n  Carrier* c = innermost(PyThreadState_Get());\n  (c != nullptr ? *static_cast<Run*>(c->run) : run).no_memory();\n}',
     "a task's frame that cannot be had is charged to the run of its thread's newest frame: a suite imported inside a call of check, its frame ended before its task, fails that check with a MemoryError at line 48 instead"),
    ('task-failure-skipped-without-frame', 'scripts/run.cpp',
     '  if (failed_) return;\n  PyErr_NoMemory();\n',
     '  if (failed_ || (carrier_ == nullptr && went_on_ != 0)) return;\n  PyErr_NoMemory();\n',
     "once the suite's frame has ended before its task, a task's frame that cannot be had records no failure: the task is skipped and the run ends with a SystemError at another line"),
    ('task-failure-site-kept', 'scripts/run.hpp',
     '    went_on_ = site;\n',
     '',
     "once the suite's frame has ended before its task, a task's frame that cannot be had fails at the span of no statement the rest runs"),
    ('task-failure-unaimed', 'scripts/run.cpp',
     '  if (failed_ && task.handle()) return false;\n',
     '  if (failed_) return false;\n',
     "a run whose own task's frame cannot be had ends with a MemoryError that has no entry of its frame"),
    ('code-kept-per-run', 'scripts/run.cpp',
     '  Carrier c;\n',
     '  Py_INCREF(code.made);\n  Carrier c;\n',
     'each frame keeps a reference to its code object'),
    ('entry-not-aimed', 'scripts/entries.cpp',
     'Ref shown = locals != nullptr ? Ref::steal(span_code(code, where)) : Ref();',
     'Ref shown = locals != nullptr ? Ref::steal(span_code(code, code.sites[0])) : Ref();',
     "an entry shows its frame's first site: the line and carets of another statement"),
    ('inner-entry-not-aimed', 'scripts/run.cpp',
     '    aim_inner(exc, *carrier_->code, here_, globals_);\n',
     '',
     "a failing operation of check's frame that the body called: its entry shows the site's "
     "span, not the operation's (carets, columns)"),
    ('inner-entry-at-first-site', 'scripts/entries.cpp',
     'const Ref shown = locals ? Ref::steal(span_code(code, where)) : Ref();',
     'const Ref shown = locals ? Ref::steal(span_code(code, code.sites[0])) : Ref();',
     "a failing operation of check's frame that the body called: its entry shows line 46"),
    ('entry-line-off', 'scripts/entries.cpp',
     '    shown_entry->tb_lineno = kSpans[where].line;\n',
     '    shown_entry->tb_lineno = kSpans[where].line + 1;\n',
     "an entry names the line after its statement's"),
    ('name-error-without-name', 'scripts/run.cpp',
     '  if (PyObject_SetAttr(exc, k.name, name) < 0) PyErr_Clear();\n',
     '',
     "the suite's NameError carries no name: no suggestion under it"),
    ('step-runs-a-running-task', 'scripts/steps.cpp',
     '  if (!c->waiting || (index != c->target && !code.handles[index])) {',
     '  if (c->waiting && (index != c->target && !code.handles[index])) {',
     'equivalent: the frame steps a site only while its task waits (host code that calls the step '
     'object while a statement runs is in a frame of its own), and once the task has ended neither '
     'code has a site or a line event left, so no jump reaches one'),
    ('step-any-frame', 'scripts/steps.cpp',
     '    if (!runs(frame, *c->code)) return nullptr;\n',
     '',
     "host code that calls the step object from code of its own at a site's offset resumes the suite in its frame"),
    ('check-frame-by-code-alone', 'scripts/steps.cpp',
     'if (c->handed_check == nullptr || caller_of(frame) != c->frame || !runs(frame, check_code)) {',
     'if (c->handed_check == nullptr || (caller_of(frame) != c->frame && false) || !runs(frame, check_code)) {',
     "a copy of check's code that host code runs between the body's handing of check's call and "
     "the call itself runs check's statements, not the body's call"),
    ('check-frames-foreign-call', 'scripts/run.hpp',
     'hand(where, frames != nullptr ? frames : check.p, static_cast<A&&>(args)...);',
     'hand(where, check.p, static_cast<A&&>(args)...);',
     "the body calls check through its binding: sys.monitoring sees a C_RETURN after each of its 36 calls"),
    ('binding-ignores-defaults', 'scripts/harness.cpp',
     '  PyObject* defaults = PyFunction_GET_DEFAULTS(callable);\n',
     '  PyObject* defaults = k.check_defaults;\n',
     "check's defaults that the host sets are not what a call without them binds"),
    ('other-code-ignored', 'scripts/harness.cpp',
     '  if (PyFunction_GET_CODE(callable) != check_code.made) {',
     '  if (false) {',
     "a code the host gives check is not run: check's statements are"),
    ('frames-for-changed-defaults', 'scripts/run.cpp',
     '                    PyFunction_GET_DEFAULTS(check) == k.check_defaults;',
     '                    true;',
     "defaults the host sets for check are not seen by the body's calls without a detail"),
    ('finished-check-frame-kept', 'scripts/steps.cpp',
     '        if (c->caller != nullptr && !c->waiting && c->call_given == c->call_count) leave(*c);\n',
     '',
     "a copy of check's code that a host's monitoring callback runs right after the body's call of "
     "check stands where check's frame stood and steps its ended run: the suite stops"),
    ('frames-function-bound-is-idle', 'scripts/run.cpp',
     '  if (check == frames) return frames;\n',
     '',
     "check bound to the callable a tool sees at the body's calls: the later calls run nothing"),
    ('check-run-not-ended', 'scripts/steps.cpp',
     '      process.end_check(*c, arrived.get());\n',
     '',
     "check's run in a frame the body called is never ended there: its entry in D's handler shows "
     "the site's span, and its memory stays taken"),
    # the one call that differs between versions
    ('texts-equal-313', 'scripts/ref.hpp',
     'PyUnicode_Compare(a, b) == 0 ? 1 : 0',
     'PyUnicode_Compare(a, b) != 0 ? 1 : 0',
     "on 3.13 a keyword equal to a parameter's name but not that object binds no parameter"),
    # 3.12's calls of its own and its instruction set
    ('dict-pop-312-keeps', 'scripts/compat.hpp',
     '  if (found > 0 && PyDict_DelItem(dict, key) < 0) return -1;',
     '',
     "on 3.12 a name the frame unbinds (D's except block's e) stays in the module's globals"),
    ('optional-attr-312-swallows', 'scripts/compat.hpp',
     '  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;\n',
     '',
     "on 3.12 any failure of a lookup the suite makes is taken for a missing attribute"),
    ('get-item-312-borrowed', 'scripts/compat.hpp',
     '  *result = Py_XNewRef(PyDict_GetItemWithError(dict, key));',
     '  *result = PyDict_GetItemWithError(dict, key);',
     "on 3.12 a global the suite reads is not held while it is used"),
    ('jump-caches-312', 'scripts/assembler.hpp',
     'constexpr int kJumpCaches = 0;',
     'constexpr int kJumpCaches = 1;',
     "3.12's carrying codes give each jump a cache its compiler does not"),
    ('call-kw-312-no-caches', 'scripts/assembler.hpp',
     'constexpr int kCallKwCaches = kCallCaches;  // 3.12: KW_NAMES, then CALL',
     'constexpr int kCallKwCaches = 0;',
     "3.12's keyword calls lack their CALL's caches"),
    ('null-after-312', 'scripts/assembler.hpp',
     'constexpr bool kNullFirst = true;',
     'constexpr bool kNullFirst = false;',
     "3.12's calls find their NULL after the callable, as 3.13's"),
    ('loop-head-at-the-iterator', 'scripts/pieces.hpp',
     '  piece::nop(sp::l169_start), piece::label(9),',
     '  piece::label(9),',
     "line 169's later line events stand at its first, where 3.12's stand at the whole for statement"),
    # the suite's script
    ('script-a5-order', 'scripts/vendrik',
     'check("A5 真 429 仍瞬态可重试", r[0] is True and r[2] is True',
     'check("A5 真 429 仍瞬态可重试", r[2] is True and r[0] is True',
     "the script reads A5's items in another order than the module"),
    # faults that only machines of another byte order or word size show
    ('texts-read-little-endian', 'scripts/texts.hpp',
     '    const Py_ssize_t place = std::endian::native == std::endian::little ? at : per_word - 1 - at;\n',
     '    const Py_ssize_t place = at;\n',
     'on a big-endian machine every text comes out with the characters of each word reversed'),
    ('count-as-long-long', 'scripts/harness.cpp',
     'positional argument%.1s (%zd given)',
     'positional argument%.1s (%lld given)',
     "on a 32-bit machine check()'s binding error gives a count read from beyond the argument"),
    # where a frame stands, and what it shows, at every point of a run
    ('line-event-at-site-reached', 'scripts/entries.cpp',
     '      where = code.where_at[unit];',
     '      where = -1;',
     'a trace function raising at a line event: the entry names the line before'),
    ('line-start-at-the-site', 'scripts/assembler.hpp',
     'return starts && line != previous_line && !started[line] ? line_start(q.at) : q.at;',
     'return starts && line != previous_line && !started[line] ? q.at : q.at;',
     "a line event's position (and the carets of what it raises) is the site's, not the line's first instruction"),
    ('line-start-for-the-step', 'scripts/entries.cpp',
     '      where = code.where_at[unit];',
     '      where = code.where_at[unit + 1 < code.units ? unit + 1 : unit];',
     'an exception raised at a line event carries the span of the operation after it'),
    ('entry-locals-of-check-empty', 'scripts/entries.cpp',
     '      if (locals == nullptr) frame_locals = Ref::steal(PyFrame_GetLocals(first->tb_frame));\n',
     '',
     "check's entry: its frame's locals empty for capture_locals, pytest --showlocals, pdb post-mortem"),
    ('inner-entry-locals-empty', 'scripts/entries.cpp',
     '    const Ref locals = Ref::steal(PyFrame_GetLocals(entry->tb_frame));\n',
     '    const Ref locals = Ref::steal(PyDict_New());\n',
     "the entry of check's frame that the body called: its locals empty for capture_locals, "
     "pytest --showlocals, pdb post-mortem"),
    ('handled-not-restored', 'scripts/pieces.hpp',
     'piece::op(Op::pop_except, sp::l175_call_2)',
     'piece::op(Op::pop_top, sp::l175_call_2)',
     "after D's except branch, the exception the importer was handling is gone (sys.exception(), chained parts)"),
    ('e-deleted-raises', 'scripts/run.cpp',
     '  if (!failed_) take_status(where, PyDict_Pop(globals_, name, nullptr));',
     '  if (!failed_) take_status(where, PyDict_DelItem(globals_, name));',
     'host code that deletes e during the except branch ends the run with KeyError'),
    # values of other types where the script converts or tests truth
    ('text-of-float-subclass', 'scripts/run.cpp',
     '  return take(where, PyObject_Format(x.p, k.empty_text));',
     '  if (PyFloat_Check(x.p)) return take(where, PyObject_Repr(x.p));\n  return take(where, PyObject_Format(x.p, k.empty_text));',
     "an f-string field holding a float subclass with its own __str__ is shown by repr"),
    ('digits-only-true', 'scripts/compile_gate.cpp',
     '    const bool whole = s.truth(sp::l179_bool, s.returned(sp::l179_call_2));',
     '    Ref digits = s.returned(sp::l179_call_2);\n    const bool whole = s.truth(sp::l179_bool, digits) && digits.get() == Py_True;',
     'a version part whose isdigit() answers 1 is skipped'),
    ('texts-kept-on-failure', 'scripts/texts.cpp',
     '  for (auto slot : kSlots) Py_CLEAR(k.*slot);\n',
     '',
     'an import that fails for lack of memory while the texts are made leaves them behind'),
    ('synthetic-entry-code-kept', 'scripts/entries.cpp',
     '  Py_XDECREF(code);\n  PyErr_Clear();  // no memory for the entry',
     '  PyErr_Clear();  // no memory for the entry',
     'each entry made outside any statement (a call of check that does not bind) keeps its code'),
    ('check-locals-swapped', 'scripts/harness.cpp',
     'PyObject* const arguments[] = {name, cond, detail};',
     'PyObject* const arguments[] = {name, detail, cond};',
     "check's frame shows cond holding the detail text (f_locals, a debugger's p)"),
    ('entry-first-line-of-the-span', 'scripts/codes.cpp',
     'one(pieces.p, 4, nullptr, 0, carrier.first_line, false);',
     'one(pieces.p, 4, nullptr, 0, kSpans[where].line, false);',
     "an entry's code starts at the failing line, not at 1 or 44 (inspect, long tracebacks)"),
    ('banner-line-without-site', 'scripts/pieces.hpp',
     'PRINT(l54_call, 1), PRINT(l55_call, 1), PRINT(l56_call, 1),',
     'PRINT(l54_call, 1), PRINT(l56_call, 1),',
     "line 55's print runs at the site of line 54: a stdout that looks at its caller, a tracer"),
    ('second-line-without-site', 'scripts/pieces.hpp',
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
     '    co_await s.at(row.check);\n    Ref check = s.global(row.check, k.check);',
     '    co_await s.at(row.check);\n    if (row.at_least == nullptr) co_await s.at(row.both.in);\n    Ref check = s.global(row.check, k.check);',
     "C5 and C6 look up check once the frame stands at their second line"),
    ('c2-src-looked-up-once', 'scripts/source_probes.cpp',
     '  s.hand(sp::l147_call_2, s.global(sp::l147_src_2, k.src), k.probe_explicit_candidates);',
     '  s.hand(sp::l147_call_2, s.global(sp::l147_src, k.src), k.probe_explicit_candidates);',
     "C2's second lookup of src at the first one's span"),
    ('find-attribute-under-the-call', 'scripts/pieces.hpp',
     'METHOD(l147_call, l147_dot_find, kNameFind, l147_call)',
     'METHOD(l147_call, l147_call, kNameFind, l147_call)',
     "an AttributeError of src.find carets the whole call"),
    ('jump-forward-followed', 'scripts/steps.cpp',
     '(index != c->target && !code.handles[index])',
     '(index < c->target && !code.handles[index])',
     "a debugger's jump forward runs the statement jumped over as if no jump had been made"),
    ('frame-known-by-code-alone', 'scripts/steps.cpp',
     '  if (c->frame == nullptr) {\n    if (!runs(frame, *c->code)) return nullptr;',
     '  if (c->frame == nullptr || runs(frame, *c->code)) {\n    if (!runs(frame, *c->code)) return nullptr;',
     "host code that runs the running frame's own code object in a frame of its own steps the suite"),
    ('binding-error-keeps-globals', 'scripts/harness.cpp',
     '  add_traceback(globals, kCheckFunction, kCheckLine);',
     '  Py_INCREF(globals);\n  add_traceback(globals, kCheckFunction, kCheckLine);',
     'each call of check that does not bind keeps a reference to the globals'),
    # the carrying codes' control flow
    ('branch-falls-through', 'scripts/assembler.hpp',
     'out.label(p.target) - (out.to + 1 + kJumpCaches), p.at, kJumpCaches);',
     '0, p.at, kJumpCaches);',
     "a test's jump goes nowhere: the frame runs the path not taken, coverage and tracers see it"),
    ('branch-answer-ignored', 'scripts/steps.cpp',
     'if (code.decides[index]) return Py_NewRef(c->outcome ? Py_True : Py_False);',
     'if (code.decides[index]) Py_RETURN_TRUE;',
     'every test of the frame takes one way, whatever the statement found'),
    ('loop-does-not-loop', 'scripts/pieces.hpp',
     'piece::back(sp::l179_back, 20)',
     'piece::nop(sp::l179_back)',
     "a version part that is not a number ends the comprehension's loop"),
    ('handler-region-too-short', 'scripts/pieces.hpp',
     'piece::op(Op::pop_top, sp::l172_call_3), CHECK_CALLS(2, l173_check, l173_call), piece::label(12),',
     'piece::op(Op::pop_top, sp::l172_call_3), piece::label(12), CHECK_CALLS(2, l173_check, l173_call),',
     "what check raises at line 173 is not section D's except branch's to handle"),
    ('loop-ends-at-its-for', 'scripts/pieces.hpp',
     '  piece::label(10),\n',
     '  piece::label(10), piece::nop(sp::l169_start),\n',
     "the loop's last branch event goes to line 169, not to 177 as the script's"),
    ('body-starts-at-its-first-site', 'scripts/pieces.hpp',
     'piece::resume(sp::l0_start), piece::nop(sp::l1_start),',
     'piece::resume(sp::l32_import),',
     "the body's call event is at line 32 and it has no line 1"),
    ('check-starts-at-its-test', 'scripts/pieces.hpp',
     '  piece::resume(sp::l44_start_2),',
     '  piece::resume(sp::l46_bool),',
     "check's call event is at line 46, not 44"),
    ('detail-not-read-from-the-frame', 'scripts/harness.cpp',
     'Ref said = s.text(sp::l51_format_2, s.local(1));',
     'Ref said = s.text(sp::l51_format_2, k.empty_text);',
     "a failing check's detail written through the frame is not printed"),
    ('foreign-frame-answers-none', 'scripts/steps.cpp',
     '  if (site >= 0 && ours->calls[site]) return Py_NewRef(self);\n  Py_RETURN_FALSE;\n}',
     '  if (site >= 0 && ours->calls[site]) return Py_NewRef(self);\n  Py_RETURN_NONE;\n}',
     "the code run in a host's own frame meets a test that is not a bool"),
    ('repair-call-at-the-name', 'scripts/pieces.hpp',
     'REPAIRED(l107_check, l107_call, l107_dict, l107_call_2)',
     'REPAIRED(l107_check, l107_check, l107_dict, l107_call_2)',
     "while B1's repair function runs, its caller stands at the name check, not at R's call"),
    ('second-repair-at-the-comparison', 'scripts/pieces.hpp',
     'REPAIRED_AGAIN(l119_check, l119_call, l119_dict, l119_call_2, l119_repr, l119_call_3)',
     'REPAIRED_AGAIN(l119_check, l119_call, l119_dict, l119_dict, l119_repr, l119_call_3)',
     "B6's second repair call finds its caller at the dictionary, not at its own call"),
    ('own-entry-kept-anywhere', 'scripts/entries.cpp',
     'code.where_at[unit] == where) {',
     'code.where_at[unit] != kNowhere) {',
     "a failing operation's entry shows its statement's site, not the operation (carets, column)"),
    # tools on failing paths, the step object away from its sites, faults of two points
    ('comprehension-reraise-nowhere', 'scripts/pieces.hpp',
     'piece::op(Op::reraise, sp::l179_list)',
     'piece::op(Op::reraise)',
     "an isdigit that raises: no line event for 179, a kept body frame's f_lineno None"),
    ('comprehension-region-gone', 'scripts/pieces.hpp',
     '  {20, 21, 22, 0, false},  // the comprehension\'s loop\n',
     '',
     "monitoring loses the comprehension's EXCEPTION_HANDLED and RERAISE"),
    ('except-block-to-cleanup', 'scripts/pieces.hpp',
     '{15, 18, 17, 1, true},   // its block',
     '{15, 18, 19, 1, true},   // its block',
     "one EXCEPTION_HANDLED and one RERAISE fewer than the script when the except branch fails"),
    ('except-handler-reraise-0', 'scripts/pieces.hpp',
     'piece::named(Op::unbind, kNowhere, kNameE), piece::op(Op::reraise, kNowhere, 1),',
     'piece::named(Op::unbind, kNowhere, kNameE), piece::op(Op::reraise, kNowhere, 0),',
     "a body frame kept past a failing except branch has f_lineno None, not 175"),
    ('two-line-call-raises-at-its-line', 'scripts/pieces.hpp',
     'piece::callee(sp::l68_string), CHECK(3, l68_string, l67_call)',
     'piece::callee(sp::l68_string), CHECK(3, l67_call, l67_call)',
     "A1's check raising: RAISE and PY_UNWIND of the body at 67, the script's at 68, and a line "
     "event of 67 before its arguments"),
    ('two-line-join-at-its-line', 'scripts/pieces.hpp',
     'piece::calling_callee(sp::l154_start, sp::l154_in_2), CHECK(2, l154_in_2, l153_call)',
     'piece::calling_callee(sp::l154_start, sp::l153_call), CHECK(2, l153_call, l153_call)',
     "C5's check raising: RAISE and PY_UNWIND of the body at 153, the script's at 154"),
    ('truth-step-error-lost', 'scripts/steps.cpp',
     'return answer ? 0 : -1;',
     'return 0;',
     "equivalent: the step's truth is taken only by host code, in a frame of its own, where the step "
     "is idle and never fails"),
    ('idle-step-false-to-a-local', 'scripts/steps.cpp',
     '  if ((value != nullptr && mark == Mark::hands_on) || mark == Mark::callable) {\n    return Py_NewRef(self);\n  }',
     '  if (value != nullptr && mark == Mark::hands_on) return Py_NewRef(Py_False);\n  if (mark == Mark::callable) return Py_NewRef(self);',
     "check's code run in a frame of a host's own raises TypeError, not None"),
    ('call-arguments-lost', 'scripts/run.hpp',
     'c->call_count = static_cast<int>(sizeof given / sizeof given[0]);',
     'c->call_count = 1;',
     "every call the frame makes gets None: the report printed as None, C(None)"),
    ('calls-made-from-cpp-again', 'scripts/run.hpp',
     'return c != nullptr && c->reached >= 0 && c->code->calls[c->reached];',
     'return c != nullptr && c->reached >= 0 && c->code->calls[c->reached] && false;',
     "no call is handed to the frame: the run ends with SystemError at line 37"),
    ('frame-call-arguments-swapped', 'scripts/vendrik.cpp',
     's.hand(sp::l37_os, outer, inner, abspath, s.global(sp::l37___file__, k.file));',
     's.hand(sp::l37_os, outer, abspath, inner, s.global(sp::l37___file__, k.file));',
     'line 37 calls dirname first, abspath second: the same ROOT, other CALL events'),
    ('frame-call-result-dropped', 'scripts/assembler.hpp',
     'out.put(STORE_NAME, p.name, p.at);',
     'out.put(POP_TOP, 0, p.at);',
     "r, v, fixed and ROOT never bound: NameError at A1's check"),
    ('frame-store-names-swapped', 'scripts/pieces.hpp',
     'X(kNameFixed, fixed) X(kNameV, v)',
     'X(kNameFixed, v) X(kNameV, fixed)',
     "B2's repair stored as v, B4's as fixed"),
    ('classifier-called-from-cpp', 'scripts/gateway_replay.cpp',
     '  s.hand(at.call, classifier, *text);  // the frame calls and stores r',
     '  s.call(at.call, classifier, *text);',
     'the classifier called from C++ for A2 to A11: no CALL event, r never bound by the frame'),
    ('idle-callable-operand-false', 'scripts/steps.cpp',
     '  if ((value != nullptr && mark == Mark::hands_on) || mark == Mark::callable) {',
     '  if (value != nullptr && mark == Mark::hands_on) {',
     "the body's code run in a frame of a host's own raises TypeError at line 37, not None"),
    ('insert-at-1', 'scripts/vendrik.cpp',
     's.global(sp::l39_sys, k.sys), k.path), k.int0);',
     's.global(sp::l39_sys, k.sys), k.path), k.int1);',
     'ROOT second on sys.path, not first'),
    ('insert-looked-up-on-the-step', 'scripts/vendrik.cpp',
     '  s.hand(sp::l39_sys, s.attr(sp::l39_dot_path, s.global(sp::l39_sys, k.sys), k.path), k.int0);',
     '  s.hand(sp::l39_sys, s.global(sp::l39_sys, k.sys), k.int0);',
     'sys.insert looked up: AttributeError at line 39'),
    ('idle-method-lookup-fails', 'scripts/steps.cpp',
     '  if (unit < 0 || ours->mark_at[unit] != Mark::method) return found;',
     '  if (unit < 0 || ours->mark_at[unit] != Mark::method || true) return found;',
     "the body's code run in a frame of a host's own raises AttributeError at line 39, not None"),
    ('result-taken-after-a-failure', 'scripts/run.hpp',
     '    if (failed_) return {};  // the frame never made the call\n',
     '',
     "a failure before R's call (out of memory at R's lookup) ends with SystemError, not it"),
    ('lent-values-kept', 'scripts/steps.hpp',
     '    local_count = 0;\n    result = nullptr;',
     '    local_count = 0;',
     "equivalent: a site reads what the frame lent only while its step runs, and every "
     "site that takes a result is stepped with it"),
    ('kept-file-left-open', 'scripts/steps.cpp',
     'file ? PyObject_CallMethodNoArgs(file.get(), k.close) : nullptr',
     'file ? Py_NewRef(Py_None) : nullptr',
     "the sources and the manifest left to the collector: -X dev reports each unclosed file"),
    ('close-failure-swallowed', 'scripts/steps.cpp',
     '    if (file && !closed) return nullptr;\n',
     '    if (file && !closed) PyErr_Clear();\n',
     "a file whose close raises: the run goes on and exits 0, not the close's OSError at line 152"),
    ('close-at-open-span', 'scripts/pieces.hpp',
     'piece::op(Op::close, sp::line##_call_2)',
     'piece::op(Op::close, sp::line##_call)',
     "a source's close that fails: its entry carets open(...) alone, not the whole read"),
    ('manifest-close-at-open-span', 'scripts/pieces.hpp',
     'piece::op(Op::close, sp::l177_call_2)',
     'piece::op(Op::close, sp::l177_call)',
     "package.json's close that fails: its entry carets open(...), not json.load's call"),
    ('close-error-after-failed-read', 'scripts/run.cpp',
     '    if (!closed) PyErr_Clear();\n',
     '    if (!closed) {\n      Py_XDECREF(pending);\n      pending = PyErr_GetRaisedException();\n    }\n',
     "a read that fails on a file whose close fails too ends with the close's error, not the read's"),
    ('last-file-closed-twice', 'scripts/steps.cpp',
     'const Ref file = static_cast<Ref&&>(c->kept);',
     'const Ref file = Ref::borrow(c->kept.get());',
     "package.json, the last file read, closed again as the body's frame ends: a host's file "
     "counts two closes, and lives until then"),
    ('failed-close-keeps-text', 'scripts/steps.cpp',
     '      if (file && !closed) return nullptr;\n      return Py_NewRef(value);',
     '      PyObject* text = Py_NewRef(value);\n      return file && !closed ? nullptr : text;',
     "a file whose close fails: the text its read answered is never freed"),
    ('failed-read-file-kept', 'scripts/run.cpp',
     '    c.kept = Ref();\n',
     '    c.kept.release();\n',
     "a file whose read fails is never freed"),
    ('task-frames-kept', 'scripts/vendrik.cpp',
     '  free_task_frames();\n',
     '',
     "equivalent: the frames a run leaves on its shelves are the module's own block's (the "
     "sanitizer's build aside), which the next run or call of check takes again; nothing of "
     "the heap stays behind that a later run would not reuse"),
    ('step-slots-tracked', 'scripts/steps.cpp',
     '    if (PyType_IS_GC(Py_TYPE(value))) PyObject_GC_UnTrack(value);\n',
     '',
     "the step type's seven slot wrappers left to the collector: gc.is_tracked, gc.get_objects()"),
    ('b4-value-kept', 'scripts/args_repair.cpp',
     "  holder = Ref();  // the frame's stack holds it until get's call returns\n",
     '',
     "B4's v kept to the end of section B: a host's repair result freed after B10b's, not "
     "when B7 rebinds v"),
    ('b6-first-result-kept', 'scripts/args_repair.cpp',
     "  result = Ref();  // the comparison's operand goes with it, as the script's does\n",
     '',
     "B6's and B8's first repair result freed after their second call, not before it"),
    ('l37-inner-at-outer-span', 'scripts/pieces.hpp',
     'piece::op(Op::call, sp::l37_call_2, 1),',
     'piece::op(Op::call, sp::l37_call_3, 1),',
     "host code wrapping os.path.dirname sees its first call's caller at columns 7-66, not 23-65"),
    ('exit-call-at-its-test', 'scripts/pieces.hpp',
     'CALL_OUT(l186_call_2, l186_call_2)',
     'CALL_OUT(l186_call_2, l186_bool)',
     "a host's sys.exit finds its caller at columns 14-18 (FAIL), not the whole call 0-26"),
    ('own-isinstance-unchecked', 'scripts/vendrik.cpp',
     '  return is < 0 ? nullptr : PyBool_FromLong(is);',
     '  return PyBool_FromLong(is);',
     "a host's isinstance in the builtins and a B2 result whose __class__ raises: "
     "SystemError, not the error at line 111"),
    ('lazy-resolved-not-bound', 'scripts/run.cpp',
     '    if (resolved && PyDict_SetItem(globals_, name, resolved.get()) < 0) resolved = Ref();\n',
     '',
     "under lazy imports json, os, sys, MainAgent, R and py_compile still lazy objects in the "
     "globals at sys.exit"),
    ('keyword-names-swapped', 'scripts/codes.cpp',
     '      items[kEncodingNames] = encoding.get();\n      items[kDoraiseNames] = doraise.get();',
     '      items[kEncodingNames] = doraise.get();\n      items[kDoraiseNames] = encoding.get();',
     "open called with doraise=, compile with encoding=: TypeError at line 144"),
    ('host-isinstance-called', 'scripts/vendrik.cpp',
     '  if (!interpreters) {',
     '  if (!interpreters && false) {',
     "a host's isinstance in the builtins decides B2 and B3"),
    ('own-isinstance-always', 'scripts/vendrik.cpp',
     '  if (!interpreters) {',
     '  if (!interpreters || true) {',
     "cProfile's row of isinstance is the module's function, not builtins.isinstance"),
    ('idle-call-site-not-callable', 'scripts/steps.cpp',
     '  if (site >= 0 && ours->calls[site]) return Py_NewRef(self);',
     '  if (site >= 0 && ours->calls[site]) return Py_NewRef(Py_False);',
     "the body's code run in a frame of a host's own raises TypeError at print's call, not None"),
    ('step-and-any-left', 'scripts/steps.cpp',
     "  if (self != the_step) Py_RETURN_NOTIMPLEMENTED;  // a host's value & the step\n",
     '',
     "5 & step answers False, not TypeError"),
    ('manifest-opened-before-load', 'scripts/compile_gate.cpp',
     '  Ref load = s.attr(sp::l177_dot_load, s.global(sp::l177_json, k.json), k.load);\n  s.hand(sp::l177_call_2',
     '  Ref early = s.call(sp::l177_call, process.open, k.path_package_json);\n  Ref load = s.attr(sp::l177_dot_load, s.global(sp::l177_json, k.json), k.load);\n  s.hand(sp::l177_call_2',
     "json without load and no package.json: FileNotFoundError, not the script's AttributeError"),
    ('lazy-imports-ignored', 'scripts/vendrik.cpp',
     'if (PyImport_GetLazyImportsMode() == PyImport_LAZY_ALL) {',
     'if (false && PyImport_GetLazyImportsMode() == PyImport_LAZY_ALL) {',
     "under lazy imports a missing host module fails at its import, line 57, not at its use"),
    ('lazy-import-made-eager', 'scripts/assembler.hpp',
     ': p.op == Op::import_name ? p.name << 2\n',
     ': p.op == Op::import_name ? (p.name << 2) | 2\n',
     "the frame's imports resolved at once: -X importtime's tree, the error at line 57"),
    ('lazy-resolution-unchained', 'scripts/run.cpp',
     '    if (resolved && PyDict_SetItem(globals_, name, resolved.get()) < 0) resolved = Ref();',
     '    if (!resolved) {\n      PyObject* e = PyErr_GetRaisedException();\n'
     '      PyException_SetCause(e, nullptr);\n      PyErr_SetRaisedException(e);\n    }\n'
     '    if (resolved && PyDict_SetItem(globals_, name, resolved.get()) < 0) resolved = Ref();',
     "a failing resolution without the chained ImportError of its import"),
    ('lazy-object-kept', 'scripts/run.cpp',
     '    const Ref lazy = Ref::steal(value);',
     '    const Ref lazy = Ref::borrow(value);',
     "under lazy imports each run keeps a reference per name it resolves"),
    ('held-package-without-name', 'scripts/run.cpp',
     '    if (has > 0)\n      module = take(import, held);',
     '    if (has >= 0)\n      module = take(import, held);',
     "a loaded package lacking N: its submodule N is not imported, line 57 fails"),
]

# Mutants of code that only some versions compile.
ONLY_ON = {"texts-equal-313": ("3.13",), "dict-pop-312-keeps": ("3.12",),
           "optional-attr-312-swallows": ("3.12",), "get-item-312-borrowed": ("3.12",),
           "jump-caches-312": ("3.12",), "call-kw-312-no-caches": ("3.12",),
           "null-after-312": ("3.12",), "loop-head-at-the-iterator": ("3.12",),
           "lazy-imports-ignored": ("3.15",),
           "lazy-import-made-eager": ("3.15",), "lazy-resolution-unchained": ("3.15",),
           "lazy-object-kept": ("3.15",), "lazy-resolved-not-bound": ("3.15",)}
# Mutants that only these machines tell apart: with --arch one of them, its
# mutants are the ones run unless others are named; the rest run only on x86-64.
ONLY_ON_MACHINES = {"texts-read-little-endian": ("s390x",),
                    "count-as-long-long": ("armhf", "i386")}


ORDER_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mutants-order.txt")
TEST_TIMEOUT = 900  # seconds, as the table's runs have always had
# What a test of the build's CTest list may carry: anything else (WILL_FAIL, a
# regular expression to pass, a fixture) would need CTest's own judgement.
KNOWN_PROPERTIES = {"ENVIRONMENT", "WORKING_DIRECTORY", "COST"}

HELP = """\
Each mutant is applied to one of N copies of the tree (-j N), built there and
tested; the copies work side by side, each test run with a share of the cores.
A mutant's tests stop at its first failing test, and each test at its first
failing case; --all-killers runs every test and names every test that fails.

The tests run in the order of tools/mutants-order.txt, the cheapest tests that
kill most mutants first; tests it does not name run after them, the longest
first. To refresh it, record a run that runs every test of every mutant, then
write the order from the record:
  tools/mutants.sh -j 3 --all-killers --record /tmp/kills.jsonl
  tools/mutants.sh --write-order /tmp/kills.jsonl
"""

_lock = threading.Lock()
_running = set()  # every process group started and not yet reaped
_stopping = threading.Event()


def say(*lines):
    with _lock:
        for line in lines:
            print(line, flush=True)


def short(test):
    """A test's name without its build's prefix: 3.14/test_check_debug is test_check_debug."""
    return test.split("/", 1)[-1]


def start(command, **options):
    """A process in a group of its own, so that it can be stopped with everything it started."""
    with _lock:
        if _stopping.is_set():
            return None
        process = subprocess.Popen(command, start_new_session=True, **options)
        _running.add(process)
    return process


def group_left(process):
    """Whether anything of the process's group is still running; a group's id
    is not given to a new process while any of the group is there."""
    process.poll()
    try:
        os.killpg(process.pid, 0)
        return True
    except ProcessLookupError:
        return False


def stop(processes, grace=5.0):
    """Interrupts the processes' groups, so that each test removes its temporary
    directories (its fork server too), waits up to `grace` seconds for every
    group to end, then kills what is left."""
    for process in processes:
        if group_left(process):
            os.killpg(process.pid, signal.SIGINT)
    deadline = time.monotonic() + grace
    left = list(processes)
    while left and time.monotonic() < deadline:
        time.sleep(0.05)
        left = [p for p in left if group_left(p)]
    for process in left:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    for process in processes:
        finish(process)


def finish(process):
    process.wait()
    with _lock:
        _running.discard(process)
    return process.returncode


def stop_everything():
    with _lock:
        _stopping.set()
        running = list(_running)
    stop(running)


class Test:
    """One test of the build's CTest list: its command, environment and directory."""

    def __init__(self, entry, build):
        self.name = entry["name"]
        self.command = entry["command"]
        self.cwd = build
        self.env = {}
        self.cost = 0.0
        for p in entry.get("properties", []):
            if p["name"] not in KNOWN_PROPERTIES:
                raise SystemExit(f"{self.name}: its property {p['name']} needs ctest to judge it")
            if p["name"] == "ENVIRONMENT":
                self.env.update(v.split("=", 1) for v in p["value"])
            elif p["name"] == "WORKING_DIRECTORY":
                self.cwd = p["value"]
            else:
                self.cost = float(p["value"])


def list_tests(build):
    shown = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                           capture_output=True, text=True, check=True)
    return [Test(entry, build) for entry in json.loads(shown.stdout)["tests"]]


def run_tests(tests, jobs, first_failure, logs, let_running_finish=False):
    """Runs the tests in the order given, `jobs` at a time, each stopping at its
    first failing case; with first_failure, stops at the first test that fails,
    killing those still running (or, with let_running_finish, letting them
    end, as CTest's --stop-on-failure does). Returns the failing tests (in the
    order they failed), each finished test's seconds, and the tests whose end
    was not seen, and keeps each test's output in logs/NAME.log. The tests
    run in the environment CTest gives them, the system's temporary directory
    included (a test's texts can depend on the length of its paths)."""
    pending, running, failed, seconds = list(tests), {}, [], {}
    try:
        while pending or running:
            while pending and len(running) < jobs and not (first_failure and failed):
                test = pending.pop(0)
                failfast = ["-f"] if test.command[-1].endswith(".py") else []
                with open(os.path.join(logs, short(test.name) + ".log"), "wb") as log:
                    process = start(test.command + failfast, cwd=test.cwd,
                                    env={**os.environ, **test.env}, stdin=subprocess.DEVNULL,
                                    stdout=log, stderr=subprocess.STDOUT)
                if process is None:
                    return failed, seconds, [t.name for t in tests if t.name not in seconds]
                running[process] = (test, time.monotonic())
            if first_failure and failed and not (let_running_finish and running):
                break
            time.sleep(0.05)
            for process, (test, started) in list(running.items()):
                took = time.monotonic() - started
                if process.poll() is None and took < TEST_TIMEOUT:
                    continue
                if process.returncode is None:
                    stop([process])  # a test past its time
                status = finish(process)
                del running[process]
                seconds[test.name] = took
                if status != 0:
                    failed.append(test.name)
    finally:
        stop(list(running))
    return failed, seconds, [t.name for t in tests if t.name not in seconds]


def read_order():
    """The tests of tools/mutants-order.txt in its order, each with its whole time."""
    try:
        with open(ORDER_FILE, encoding="utf-8") as f:
            rows = [line.split() for line in f if line.strip() and not line.startswith("#")]
    except FileNotFoundError:
        return {}
    return {row[0]: float(row[1]) for row in rows}  # in the file's order


def write_order(records):
    """The order of the tests from recorded runs: greedily the test that kills
    the most of the mutants the tests before it leave, per second spent on it
    over those mutants (its time to fail where it kills one, its whole time
    where it does not); then the tests that kill no further mutant, the
    longest first."""
    clean, passed, to_fail, kills = {}, {}, {}, {}
    for record in records:
        for test, took in record["seconds"].items():
            if test in record["failed"]:
                to_fail.setdefault(test, {})[record["mutant"]] = took
                kills.setdefault(test, set()).add(record["mutant"])
            else:
                times = clean if record["mutant"] is None else passed
                times.setdefault(test, []).append(took)
    # a test's whole time: the unmutated runs' where there are some
    whole = {t: max(0.1, sorted(times)[len(times) // 2])
             for t, times in {**passed, **clean}.items()}
    for test in whole:
        kills.setdefault(test, set())
    for test, times in to_fail.items():  # a test never seen to pass: its longest time to fail
        whole.setdefault(test, max(times.values()))
    left, order = set().union(*kills.values()), []
    while left:
        def rate(test):
            killed = kills[test] & left
            spent = sum(to_fail[test][m] for m in killed) + whole[test] * len(left - killed)
            return len(killed) / max(spent, 0.1), -whole[test], test
        best = max((t for t in whole if t not in order), key=rate)
        order.append(best)
        left -= kills[best]
    chosen = len(order)
    order += sorted((t for t in whole if t not in order), key=lambda t: (-whole[t], t))
    mutants = {r["mutant"] for r in records if r["mutant"] is not None}
    with open(ORDER_FILE, "w", encoding="utf-8") as f:
        f.write("# The order in which tools/mutants.sh runs a mutant's tests: first the test\n"
                "# that kills the most mutants the tests above it leave, per second spent on\n"
                "# them, then the rest, the longest first. Written by tools/mutants.sh\n"
                f"# --write-order from runs of {len(mutants)} mutants with --all-killers"
                " (see -h there).\n"
                "# test                     seconds  kills  median seconds to fail\n")
        for test in order:
            fails = sorted(to_fail.get(test, {}).values())
            median = f"{fails[len(fails) // 2]:9.1f}" if fails else ""
            f.write(f"{test:26} {whole[test]:8.1f} {len(kills[test]):6} {median}\n".rstrip()
                    + "\n")
    return len(mutants), chosen


class Copy:
    """A copy of the tree with its own build directory and its tests' logs."""

    def __init__(self, work, index, repo, files, args):
        self.tree = os.path.join(work, f"tree-{index}")
        self.log_dir = os.path.join(work, f"logs-{index}")
        self.args = args
        for rel in files:
            os.makedirs(os.path.dirname(os.path.join(self.tree, rel)), exist_ok=True)
            shutil.copy2(os.path.join(repo, rel), os.path.join(self.tree, rel))
        self.env = {**os.environ, "VENDRIK_CACHE": os.environ.get("VENDRIK_CACHE") or
                    os.path.join(repo, ".cache"), "VENDRIK_BUILD": ""}
        self.tests = None

    def build(self):
        """Builds every variant; returns the build directory, or None and the log's tail."""
        with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
            process = start([os.path.join(self.tree, "tools", "build.sh"), self.args.version,
                             "--all", "--arch", self.args.arch], cwd=self.tree, env=self.env,
                            stdout=out, stderr=err, text=True)
            if process is None or finish(process) != 0:
                err.seek(0)
                return None, err.read()[-2000:]
            out.seek(0)
            build = out.read().strip().splitlines()[-1]
        if self.tests is None:
            self.tests = list_tests(build)
        return build, ""

    def test(self, order, jobs, first_failure, let_running_finish=False):
        shutil.rmtree(self.log_dir, ignore_errors=True)
        os.makedirs(self.log_dir)
        if first_failure:
            rank = {name: i for i, name in enumerate(order)}
            key = lambda t: (rank.get(short(t.name), len(rank)), -t.cost, t.name)
        else:  # the longest first, as CTest would
            key = lambda t: (-order.get(short(t.name), t.cost), t.name)
        return run_tests(sorted(self.tests, key=key), jobs, first_failure, self.log_dir,
                         let_running_finish)

    def logs(self, names):
        text = ""
        for name in names:
            with open(os.path.join(self.log_dir, short(name) + ".log"), errors="replace") as f:
                text += f"--- {name}\n{f.read()[-3000:]}"
        return text


def main():
    parser = argparse.ArgumentParser(prog="tools/mutants.sh", epilog=HELP,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--version", default="3.14")
    parser.add_argument("--arch", default="amd64", help="a machine of tools/machines.sh")
    parser.add_argument("--list", action="store_true", help="list the mutants and stop")
    cores = len(os.sched_getaffinity(0))
    parser.add_argument("-j", "--jobs", type=int, default=1, metavar="N",
                        help="mutants side by side, each in its own copy of the tree, each "
                        "copy's tests run max(1, cores // N) at a time (default 1; "
                        f"{cores} cores here)")
    parser.add_argument("--all-killers", action="store_true",
                        help="run every test of every mutant and name every test that fails")
    parser.add_argument("--let-running-finish", action="store_true",
                        help="at a mutant's first failing test, start no other but let those "
                        "running end (CTest's --stop-on-failure), to compare with killing them")
    parser.add_argument("--record", metavar="FILE",
                        help="append each run's failing tests and times to FILE (JSON lines)")
    parser.add_argument("--write-order", nargs="+", metavar="FILE",
                        help="write tools/mutants-order.txt from recorded runs and stop")
    parser.add_argument("names", nargs="*", help="only these mutants")
    args = parser.parse_args()
    # an interrupt or a termination stops every build and test under way; the
    # tests get the default SIGINT back (a background shell ignores it)
    def interrupted(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGINT, interrupted)
    signal.signal(signal.SIGTERM, interrupted)
    if args.list:
        for name, file, _, _, what in MUTANTS:
            print(f"{name:26} {file:28} {what}")
        return 0
    if args.write_order:
        records = []
        for path in args.write_order:
            with open(path, encoding="utf-8") as f:
                records += [json.loads(line) for line in f if line.strip()]
        mutants, chosen = write_order(records)
        print(f"{ORDER_FILE}: {chosen} tests first, from {mutants} mutants")
        return 0
    unknown = set(args.names) - {m[0] for m in MUTANTS}
    if unknown:
        parser.error(f"no such mutant: {', '.join(sorted(unknown))}")

    def of_machine(name):
        machines = ONLY_ON_MACHINES.get(name)
        return args.arch in machines if machines else args.arch == "amd64"

    chosen = [m for m in MUTANTS if (m[0] in args.names if args.names else of_machine(m[0]))
              and args.version in ONLY_ON.get(m[0], (args.version,))]
    width = max(1, min(args.jobs, len(chosen)))
    jobs = max(1, cores // width)
    first_failure = not args.all_killers
    order = read_order()
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    files = list(filter(None, subprocess.run(["git", "ls-files", "-z"], cwd=repo, check=True,
                                             capture_output=True, text=True).stdout.split("\0")))
    work = tempfile.mkdtemp(prefix="vendrik-mutants-")
    record = open(args.record, "a", encoding="utf-8") if args.record else None

    def keep(mutant, failed, seconds, unseen):
        if record:
            with _lock:
                record.write(json.dumps({"mutant": mutant, "failed": [short(t) for t in failed],
                                         "seconds": {short(t): round(s, 2)
                                                     for t, s in seconds.items()},
                                         "unseen": [short(t) for t in unseen]}) + "\n")
                record.flush()

    try:
        began = time.monotonic()
        copies = [Copy(work, i + 1, repo, files, args) for i in range(width)]
        say(f"{width} copies of the tree in {work}, {jobs} tests at a time in each; "
            "the unmutated tree first")
        # every copy built unmutated (its configure made once, for every mutant after), and
        # the first one's tests run with every core, each test to its end
        built = [None] * width
        threads = [threading.Thread(target=lambda i=i: built.__setitem__(i, copies[i].build()))
                   for i in range(width)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        broken = [log for build, log in built if build is None]
        if broken:
            say("the unmutated tree does not build:", broken[0])
            return 2
        failed, seconds, unseen = copies[0].test(order, cores, first_failure=False)
        keep(None, failed, seconds, unseen)
        if failed or unseen:
            say(f"the unmutated tree does not pass: {failed}", copies[0].logs(failed))
            return 2
        say(f"the unmutated tree passes ({time.monotonic() - began:.0f} s)")

        queue = list(chosen)
        outcome = {}  # each mutant's: killed, equivalent, or why it counts as a survivor

        def one(copy, mutant):
            name, file, text, replacement, what = mutant
            path = os.path.join(copy.tree, file)
            with open(path, encoding="utf-8") as f:
                original = f.read()
            if original.count(text) != 1:
                say(f"{name}: its text stands {original.count(text)} times in {file}")
                outcome[name] = "does not apply"
                return
            with open(path, "w", encoding="utf-8") as f:
                f.write(original.replace(text, replacement))
            started = time.monotonic()
            try:
                build, log = copy.build()
                if build is not None:
                    failed, seconds, unseen = copy.test(order, jobs, first_failure, args.let_running_finish)
            finally:
                with open(path, "w", encoding="utf-8") as f:
                    f.write(original)
            took = time.monotonic() - started
            if _stopping.is_set():
                return
            if build is None:
                say(f"{name}: does not build ({took:.0f} s)\n{log}")
                outcome[name] = "does not build"
                return
            keep(name, failed, seconds, unseen)
            if failed:
                say(f"{name}: killed by {', '.join(sorted(failed))} ({took:.0f} s)")
                outcome[name] = "killed"
            elif what.startswith("equivalent:"):
                say(f"{name}: survived, {what} ({took:.0f} s)")
                outcome[name] = "equivalent"
            else:
                say(f"{name}: SURVIVED ({what}) ({took:.0f} s)")
                outcome[name] = what

        def work_through(copy):
            while not _stopping.is_set():
                with _lock:
                    if not queue:
                        return
                    mutant = queue.pop(0)
                try:
                    one(copy, mutant)
                except Exception as error:  # the mutant counts as a survivor, the rest go on
                    say(f"{mutant[0]}: not run to its end: {error!r}")
                    outcome[mutant[0]] = f"not run to its end: {error!r}"

        threads = [threading.Thread(target=work_through, args=(c,), daemon=True) for c in copies]
        for t in threads:
            t.start()
        for t in threads:
            while t.is_alive():
                t.join(0.5)
        equivalent = sum(1 for m in chosen if m[4].startswith("equivalent:"))
        killed = sum(1 for m in chosen if outcome.get(m[0]) == "killed"
                     and not m[4].startswith("equivalent:"))
        print(f"\n{killed} of {len(chosen) - equivalent} killed, {equivalent} equivalent "
              f"({time.monotonic() - began:.0f} s)")
        survivors = [(m[0], outcome.get(m[0], "not run")) for m in chosen  # the table's order
                     if outcome.get(m[0], "not run") not in ("killed", "equivalent")]
        for name, what in survivors:
            print(f"survivor: {name}: {what}")
        return 1 if survivors else 0
    except KeyboardInterrupt:
        stop_everything()
        return 130
    finally:
        stop_everything()
        if record:
            record.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
