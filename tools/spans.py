"""Writes where the suite's operations stand in scripts/vendrik, as the
interpreter running this compiles it, into a header of the build tree:
    python3.N tools/spans.py SCRIPT HEADER

Each instruction of the script's code and of check's gets a name by what it
is: l<line>_<what>[_<n>], the n-th instruction of that line named <what>.
<what> is the name it loads (os), stores (store_ROOT) or looks up as an
attribute (dot_path), else its kind (KINDS). A line event stands at the
first instruction of a run of one line: l<line>_start[_<n>], the n-th such
run of that line. The module's carrying code and its sections name their
operations by these names, so that the script is the one source of their
positions. The tests import this file for the same rule.
"""

import dis
import os
import sys

KINDS = {"CALL": "call", "CALL_KW": "call", "COMPARE_OP": "compare", "CONTAINS_OP": "in",
         "FORMAT_SIMPLE": "format", "CONVERT_VALUE": "repr", "BUILD_STRING": "string",
         "TO_BOOL": "bool", "IMPORT_NAME": "import", "IMPORT_FROM": "from", "BUILD_MAP": "dict",
         "BUILD_CONST_KEY_MAP": "dict", "BUILD_LIST": "list", "GET_ITER": "iter",
         "FOR_ITER": "next", "MAKE_FUNCTION": "def", "BINARY_SLICE": "item", "BINARY_SUBSCR": "item",
         "LIST_APPEND": "append", "DELETE_NAME": "del", "IS_OP": "is",
         "POP_JUMP_IF_FALSE": "if", "POP_JUMP_IF_TRUE": "if", "JUMP_BACKWARD": "back",
         "NOP": "nop", "RETURN_VALUE": "return", "RETURN_CONST": "return",
         "CHECK_EXC_MATCH": "match", "RERAISE": "reraise", "END_FOR": "end"}


# What a conditional jump tests the truth of itself where the interpreter has
# no TO_BOOL (3.12): a value no comparison or exception match made.
COMPARISONS = ("COMPARE_OP", "IS_OP", "CONTAINS_OP", "CHECK_EXC_MATCH")


def instruction_names(ins, before):
    """The names of an instruction: one, or none, and on 3.12 the truth test
    of a conditional jump and a formatted field's conversion as the
    instructions that 3.13 and later give them."""
    if ins.opname in ("POP_JUMP_IF_FALSE", "POP_JUMP_IF_TRUE") and "TO_BOOL" not in dis.opmap:
        return (["bool"] if before not in COMPARISONS else []) + ["if"]
    if ins.opname == "FORMAT_VALUE":
        return (["repr"] if ins.arg & 3 == 2 else []) + ["format"]
    what = instruction_name(ins)
    return [] if what is None else [what]


def instruction_name(ins):
    if ins.opname in ("LOAD_NAME", "LOAD_GLOBAL"):
        return str(ins.argval)
    if ins.opname in ("STORE_NAME", "STORE_GLOBAL"):
        return "store_" + str(ins.argval)
    if ins.opname == "LOAD_ATTR":
        return "dot_" + str(ins.argval)
    if ins.opname == "BINARY_OP":
        return {"+=": "iadd", "[]": "item"}.get(ins.argrepr)
    return KINDS.get(ins.opname)


def script_positions(code):
    """{name: (line, col, end line, end col)} of the named instructions of
    the script's code and check's, in the order of the codes."""
    seen, positions = {}, {}

    def named(base, p):
        seen[base] = seen.get(base, 0) + 1
        name = base if seen[base] == 1 else f"{base}_{seen[base]}"
        positions[name] = (p.lineno, p.col_offset, p.end_lineno, p.end_col_offset)

    for c in (code, *[k for k in code.co_consts if hasattr(k, "co_code")]):
        line = before = None
        for ins in dis.get_instructions(c):
            p = ins.positions
            if p is not None and p.lineno is not None and p.lineno != line:
                named(f"l{p.lineno}_start", p)
            line = p.lineno if p is not None else None
            if p is not None and p.lineno is not None:
                for what in instruction_names(ins, before):
                    named(f"l{p.lineno}_{what}".replace(".", "_"), p)
            before = ins.opname
    return positions


def compiled(path):
    with open(path, encoding="utf-8") as f:
        return compile(f.read(), "scripts/vendrik", "exec")


def header(positions):
    out = ["// Written by tools/spans.py from scripts/vendrik: each named instruction's",
           "// line, column, end line and end column (columns count UTF-8 bytes).",
           "#pragma once", "// clang-format off", "#define VENDRIK_SPANS(X) \\"]
    out += [f"  X({name}, {a}, {b}, {c}, {d}) \\" for name, (a, b, c, d) in positions.items()]
    out.append("")
    # each line's first line event, where a site that begins that line stands
    # before it steps
    out.append("#define VENDRIK_LINE_EVENTS(X) \\")
    out += [f"  X({name[1:-6]}, {name}) \\" for name in positions
            if name.endswith("_start") and name[1:-6].isdigit()]
    out += ["", "// clang-format on", ""]
    return "\n".join(out)


def main(script, target):
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "w", encoding="utf-8") as f:
        f.write(header(script_positions(compiled(script))))


if __name__ == "__main__":
    main(*sys.argv[1:])
