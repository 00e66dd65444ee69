#!/usr/bin/env python3
"""Reads the command handlers' sources and writes the operand tables of
every command: the registers each reads (in first-use order), what it pops
from the stack (in pop order), the registers it writes as results and the
script events it raises.

    extract_operands.py ROOT          writes the two table sources
    extract_operands.py ROOT --check  fails when they differ from the handlers

The tables are plain C++ data (script/vm/interp/machine_operands.cpp for the
machine's own families, commands/opcodes/scene_operands.cpp for the scene's),
read by the assembler, the reference document and the random-program tests.
"""

import re
import sys
from pathlib import Path

MACHINE_SOURCES = ["script/builtin", "script/vm/interp"]
SCENE_SOURCES = ["commands/families", "commands/process"]

# What a reader of the stack pops, by the reader's name.
POP_TYPES = {
    "PopInteger": "Integer", "PopInt": "Integer", "PopInt64": "Integer", "PopInteger64": "Integer",
    "PopFloat": "Float", "PopDouble": "Float", "PopBool": "Bool", "PopText": "String", "PopString": "String",
    "PopPointRecord": "Point", "PopPoint": "Point", "PopPosition": "Point", "PopRect": "Rect",
    "PopVector3": "Vector3", "PopCommandVector": "Vector3", "PopColour": "Colour", "PopCurveWord": "Curve",
    "PopTiming": "Timing", "PopCurveTiming": "Timing", "PopMovePath": "MovePath", "PopEventName": "String",
    "PopArgument": "Value", "PopValue": "Value", "PopReference": "Reference", "PopReferenceSlot": "Reference",
    "PopIntegerList": "List", "PopIntegerArray": "List", "PopIntList": "List", "PopInt64List": "List",
    "PopInt64s": "List", "PopFloatList": "List", "PopDoubleList": "List", "PopFloats": "List",
    "PopScriptArray": "List", "PopArguments": "List", "PopArgumentList": "List", "PopHolders": "List",
    "PopPolygonNumbers": "List", "PopShakeOperands": "List", "PopOperandOfWidth": "Value",
}

REGISTER_PATTERNS = [
    (re.compile(r"CommandIr\(\s*[\w.]+\s*,\s*(\d)\s*\)"), "i", 0),
    (re.compile(r"CommandFr\(\s*[\w.]+\s*,\s*(\d)\s*\)"), "f", 0),
    (re.compile(r"CommandSr\(\s*[\w.]+\s*,\s*(\d)\s*\)"), "s", 0),
    (re.compile(r"Integer\(\s*SCRIPT_REG_IR1\s*(?:\+\s*(\d)\s*)?\)"), "i", 1),
    (re.compile(r"Integer\(\s*kIr(\d)\s*\)"), "i", 0),
    (re.compile(r"\bFloat\(\s*(\d)\s*\)"), "f", 1),
    (re.compile(r"\bString\(\s*(\d)\s*\)"), "s", 1),
]
FIXED_READS = [(re.compile(r"GetSr8Text\(\)"), ("s", 8)), (re.compile(r"GetSr7Text\(\)"), ("s", 7))]
FIXED_RESULTS = [(re.compile(r"SetSr1Text\("), ("s", 1)), (re.compile(r"\bIr1\(\s*\w*\s*\)\s*=[^=]"), ("i", 1)),
                 (re.compile(r"\bFr1\(\s*\w*\s*\)\s*=[^=]"), ("f", 1)), (re.compile(r"\bSr1\(\s*\w*\s*\)\s*=[^=]"), ("s", 1))]
# The register accessors themselves: their reads are counted where called.
ACCESSORS = {"CommandIr", "CommandFr", "CommandSr"}
MEMBER_CALL = re.compile(r"(?<=[.>])([A-Z]\w+)\s*\(")
EVENT_PATTERN = re.compile(r"ScriptEventCode::(\w+)")
POP_PATTERN = re.compile(r"\b(Pop\w+)\s*(?:<[^<>()]*>)?\s*\(")
# A free function's call: not a member's (after "." or "->") nor a type's.
CALL_PATTERN = re.compile(r"(?<![.>:\w])([A-Z]\w+)\s*(?:<[^<>()]*>)?\s*\(")
FUNCTION_HEAD = re.compile(r"^(?:template\s*<[^\n]*>\s*)?[\w:<>,&*\s]+?\b(\w+)\s*\(([^;{}]*?)\)\s*(?:const\s*)?\{",
                           re.M)
CASE_PATTERN = re.compile(r"\bcase\s+(OP\w+)\s*:")
ALIAS_PATTERN = re.compile(r"\b(?:const\s+)?(?:auto|std::u?int\d+_t|double|float|bool|std::u16string)\s*&?\s*(\w+)\s*=\s*"
                           r"([^;]*);")
MEMBER_ALIAS = re.compile(r"\b(\w+)\(\s*(?:static_cast<[^>]+>\()?\s*(context\.Integer\(SCRIPT_REG_IR1\s*(?:\+\s*\d)?\)|"
                          r"context\.Float\(\d\)|context\.String\(\d\)|CommandIr\(\w+, \d\))")


RECORD_INIT = re.compile(r"\bconst\s+(\w+)\s+\w+\s*\{([^;]*)\};")
RECORD_DEF = re.compile(r"\bstruct\s+(\w+)\s*\{([^}]*)\};")


def split_arguments(text):
    args, depth, current = [], 0, ""
    for ch in text:
        if ch in "([{<":
            depth += 1
        elif ch in ")]}>":
            depth -= 1
        if ch == "," and depth == 0:
            args.append(current.strip())
            current = ""
        else:
            current += ch
    args.append(current.strip())
    return args


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def matching_brace(text, at):
    depth = 0
    for i in range(at, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return i
    return len(text) - 1


def read_functions(root, folders):
    functions = {}
    files = []
    for folder in folders:
        for path in sorted((root / folder).rglob("*.cpp")):
            text = strip_comments(path.read_text())
            files.append((path, text))
            for m in FUNCTION_HEAD.finditer(text):
                name = m.group(1)
                if name in ("if", "for", "while", "switch", "catch", "return"):
                    continue
                open_at = m.end() - 1
                body = text[open_at:matching_brace(text, open_at) + 1]
                functions.setdefault(name, []).append((path, m.group(2), body))
    return functions, files


def register_hits(text):
    """(position, bank, number, is_write) of each register access."""
    hits = []
    for pattern, bank, offset in REGISTER_PATTERNS:
        for m in pattern.finditer(text):
            number = int(m.group(1) or 0) + offset
            tail = text[m.end():m.end() + 3]
            write = re.match(r"\s*=[^=]", tail) is not None or re.match(r"\s*(\+=|-=|\+\+|--)", tail) is not None
            hits.append((m.start(), bank, number, write))
    for pattern, reg in FIXED_READS:
        for m in pattern.finditer(text):
            hits.append((m.start(), reg[0], reg[1], False))
    for pattern, reg in FIXED_RESULTS:
        for m in pattern.finditer(text):
            hits.append((m.start(), reg[0], reg[1], True))
    return hits


class Operands:
    def __init__(self):
        self.reads = []
        self.pops = []
        self.results = []
        self.events = []

    def read(self, reg):
        if reg[1] == 1:
            # The first register of a bank is where results come back.
            if reg not in self.results:
                self.results.append(reg)
        elif reg not in self.reads and reg not in self.results:
            self.reads.append(reg)

    def result(self, reg):
        if reg not in self.results and reg not in self.reads:
            self.results.append(reg)


class Extractor:
    def __init__(self, functions, records=None):
        self.functions = functions
        self.records = records or {}
        self.current_file = None
        self.current_op = None

    def aliases_of(self, text):
        """Names a text binds to a register: 'number' for
        'const auto number = CommandIr(process, 8)'."""
        found = {}
        for m in ALIAS_PATTERN.finditer(text):
            hits = [h for h in register_hits(m.group(2)) if not h[3]]
            if not hits:
                # Through a reader of one register ("ReadN(process)").
                for call in CALL_PATTERN.finditer(m.group(2)):
                    for _, _, body in self.functions.get(call.group(1), [])[:1]:
                        inner = [h for h in register_hits(body) if not h[3]]
                        if len(inner) == 1:
                            hits = inner
            if len(hits) == 1 and hits[0][2] != 1:
                found[m.group(1)] = (hits[0][1], hits[0][2])
        # A context record built in place: its fields take the registers
        # given at their positions ("GuiCommand c{process, sub, tag, ir8, ir7}").
        for m in RECORD_INIT.finditer(text):
            fields = self.records.get(m.group(1))
            if not fields:
                continue
            args = split_arguments(m.group(2))
            for field, arg in zip(fields, args):
                hits = [h for h in register_hits(arg) if not h[3]]
                key = arg.strip()
                if len(hits) == 1 and hits[0][2] != 1:
                    found["." + field] = (hits[0][1], hits[0][2])
                elif key in found:
                    found["." + field] = found[key]
        for m in MEMBER_ALIAS.finditer(text):
            hits = register_hits(m.group(2))
            if len(hits) == 1 and hits[0][2] != 1:
                found[m.group(1)] = (hits[0][1], hits[0][2])
        return found

    def walk(self, text, out, aliases, depth, seen, direct=True):
        """Adds what text reads, pops, writes and raises to out, in order;
        functions of the handlers it calls are walked where they are called."""
        text = prune(text, self.current_op)
        events = []
        items = []
        for pos, bank, number, write in register_hits(text) if direct else []:
            items.append((pos, "reg", (bank, number), write))
        for m in POP_PATTERN.finditer(text):
            name = m.group(1)
            if name in POP_TYPES:
                items.append((m.start(), "pop", POP_TYPES[name], False))

        for m in CALL_PATTERN.finditer(text):
            name = m.group(1)
            if name.startswith("Pop") or name.startswith("Execute") or name in seen or name in ACCESSORS:
                continue
            if depth < 6 and name in self.functions:
                items.append((m.start(), "call", name, False))
        # A method of a call object of this file ("c.Number()").
        for m in MEMBER_CALL.finditer(text):
            name = m.group(1)
            if name.startswith("Pop") or name in seen or depth >= 6:
                continue
            if any(d[0] == self.current_file for d in self.functions.get(name, [])):
                items.append((m.start(), "call", name, False))
        # Before the switch, a name used only to bind another name is not a
        # use: "const auto value32 = static_cast<std::uint32_t>(value);".
        binding = [] if direct else [(m.start(), m.end()) for m in ALIAS_PATTERN.finditer(text)]
        for name, (reg, field_only) in aliases.items():
            pattern = r"(?<![\w>])\w+\.%s\b(?!\s*\()" if field_only else r"(?<![\w>])(?:\w+\.)?%s\b(?!\s*\()"
            for m in re.finditer(pattern % re.escape(name), text):
                if any(a <= m.start() < b for a, b in binding):
                    continue
                items.append((m.start(), "reg", reg, False))
        for m in EVENT_PATTERN.finditer(text):
            if m.group(1) not in out.events:
                events.append(m.group(1))
        items.sort(key=lambda item: item[0])
        for at, kind, value, write in items:
            if kind == "reg":
                (out.result if write else out.read)(value)
            elif kind == "pop":
                out.pops.append(value)
            else:
                defs = self.functions[value]
                # The helper of this file when several files have one so named.
                chosen = [d for d in defs if d[0] == self.current_file] or defs
                # A helper sees the context record's fields and the
                # parameters it is passed names for; its own locals are its own.
                inner = {k: v for k, v in aliases.items() if v[1]}
                inner.update(self.bind_arguments(text, at, chosen[0][1], aliases))
                self.walk(chosen[0][2], out, inner, depth + 1, seen | {value})
        for event in events:
            if event not in out.events:
                out.events.append(event)

    def bind_arguments(self, text, at, params, aliases):
        """The callee's parameters that the call at 'at' passes a register
        name to: CreateTexture(process, tag, n) with n bound to ir8 binds
        the callee's third parameter."""
        open_at = text.find("(", at)
        if open_at < 0:
            return {}
        close = span_to(text, open_at + 1, "")
        args = []
        depth = 0
        current = ""
        for ch in text[open_at + 1:close]:
            if ch in "([{<":
                depth += 1
            elif ch in ")]}>":
                depth -= 1
            if ch == "," and depth == 0:
                args.append(current.strip())
                current = ""
            else:
                current += ch
        args.append(current.strip())
        names = [re.findall(r"(\w+)\s*(?:=[^,]*)?$", p.strip()) for p in params.split(",")]
        bound = {}
        for arg, name in zip(args, names):
            if not name:
                continue
            key = arg.split(".")[-1]
            if key in aliases:
                bound[name[0]] = (aliases[key][0], False)
            else:
                hits = [h for h in register_hits(arg) if not h[3]]
                if len(hits) == 1 and hits[0][2] != 1:
                    bound[name[0]] = ((hits[0][1], hits[0][2]), False)
        return bound


CONDITION = r"\(?\s*(?:\w+\.)?(?:subOpcode|sub|operation)\s*(==|!=)\s*(OP\w+)\s*\)?"
TERNARY = re.compile(CONDITION + r"\s*\?")
IF_SUB = re.compile(r"\bif\s*\(\s*(?:\w+\.)?(?:subOpcode|sub|operation)\s*(==|!=)\s*(OP\w+)\s*\)")


def span_to(text, at, stops):
    """End of the expression from at: the first stop character at depth 0."""
    depth = 0
    for i in range(at, len(text)):
        ch = text[i]
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            if depth == 0:
                return i
            depth -= 1
        elif depth == 0 and ch in stops:
            return i
    return len(text)


def statement_end(text, at):
    """End (exclusive) of the statement or block that starts at at."""
    while at < len(text) and text[at].isspace():
        at += 1
    if at < len(text) and text[at] == "{":
        return at, matching_brace(text, at) + 1
    return at, span_to(text, at, ";") + 1


def prune(text, op):
    """The text as the command op runs it: tests of the sub-operation against
    a name are decided, and the branch not taken is dropped."""
    if op is None:
        return text
    for _ in range(64):
        m = TERNARY.search(text)
        if not m:
            break
        taken = (m.group(2) == op) == (m.group(1) == "==")
        colon = span_to(text, m.end(), ":")
        end = span_to(text, colon + 1, ";,")
        chosen = text[m.end():colon] if taken else text[colon + 1:end]
        text = text[:m.start()] + " (" + chosen + ") " + text[end:]
    for _ in range(64):
        m = IF_SUB.search(text)
        if not m:
            break
        taken = (m.group(2) == op) == (m.group(1) == "==")
        start, end = statement_end(text, m.end())
        then = text[start:end]
        rest = end
        other = ""
        e = re.match(r"\s*else\b", text[end:])
        if e:
            s2, rest = statement_end(text, end + e.end())
            other = text[s2:rest]
        text = text[:m.start()] + (then if taken else other) + text[rest:]
    return text


def case_blocks(body):
    """(names, block) for each group of case labels in a function body."""
    labels = list(CASE_PATTERN.finditer(body))
    blocks = []
    i = 0
    while i < len(labels):
        names = [labels[i].group(1)]
        j = i
        while j + 1 < len(labels) and body[labels[j].end():labels[j + 1].start()].strip() == "":
            j += 1
            names.append(labels[j].group(1))
        end = labels[j + 1].start() if j + 1 < len(labels) else body.find("default:", labels[j].end())
        if end < 0:
            end = len(body)
        blocks.append((names, body[labels[j].end():end]))
        i = j + 1
    return blocks


def opcode_rows(root, folder):
    """(family constant, operation name) of every row a folder's tables hold."""
    rows = []
    for source in sorted((root / folder).glob("*.cpp")):
        for m in re.finditer(r"OPCODE_ROW\(\s*(\w+)\s*,\s*(\w+)", strip_comments(source.read_text())):
            rows.append((m.group(1), m.group(2), source.name))
    return rows


def read_records(root, folders):
    records = {}
    for folder in folders:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            for m in RECORD_DEF.finditer(strip_comments(path.read_text())):
                fields = []
                for line in m.group(2).split(";"):
                    names = re.findall(r"(\w+)\s*(?:=[^,]*)?$", line.strip())
                    if names:
                        fields.append(names[0])
                records[m.group(1)] = fields
    return records


def extract(root, folders):
    functions, files = read_functions(root, folders)
    extractor = Extractor(functions, read_records(root, folders))
    table = {}
    # Each dispatching function: what it reads before its switch counts for
    # its cases and for the handlers it hands the rest to.
    # Names the dispatchers bind to registers before their switch; a handler
    # they pass one to takes it as a parameter of the same name.
    passed = {}
    for name, defs in functions.items():
        for path, params, body in defs:
            if "FetchSubOpcode" in body or "FetchByte" in body:
                switch_at = body.find("switch")
                for k, v in extractor.aliases_of(body[:switch_at] if switch_at >= 0 else body).items():
                    passed[k.lstrip(".")] = v
    for name, defs in functions.items():
        for path, params, body in defs:
            extractor.current_file = path
            blocks = case_blocks(body)
            if not blocks:
                continue
            switch_at = body.find("switch")
            head = body[:switch_at] if switch_at >= 0 else ""
            aliases = {}
            for k, v in extractor.aliases_of(head).items():
                if k.startswith("."):
                    aliases[k[1:]] = (v, True)
                else:
                    aliases[k] = (v, False)
            for param in re.findall(r"(\w+)\s*(?:,|$)", params):
                if param in passed:
                    aliases.setdefault(param, (passed[param], False))
            # A dispatcher's names reach handlers as fields of its context
            # record ("c.n").
            for alias, reg in passed.items():
                aliases.setdefault(alias, (reg, True))
            # Members a call object binds in its constructor (x, d).
            file_text = next(t for p, t in files if p == path)
            for m in MEMBER_ALIAS.finditer(file_text):
                hits = register_hits(m.group(2))
                if len(hits) == 1 and hits[0][2] != 1:
                    aliases.setdefault(m.group(1), ((hits[0][1], hits[0][2]), False))
            for names, block in blocks:
                for op in names:
                    extractor.current_op = op
                    out = Operands()
                    # What runs before the switch, for every case; its own
                    # register reads are the names it binds, counted where used.
                    extractor.walk(head, out, aliases, 0, {name}, direct=False)
                    extractor.walk(block, out, aliases, 0, {name})
                    # Several switches may name a command (one for its trace
                    # text): the handler that takes the most operands is its.
                    size = len(out.reads) + len(out.pops) + len(out.results) + len(out.events)
                    if op not in table or size > table[op][0]:
                        table[op] = (size, out)
                extractor.current_op = None
    return {op: entry[1] for op, entry in table.items()}


def render(rows, table, header, includes, array_prefix, layer_note):
    out = [header]
    for inc in includes:
        out.append('#include "%s"' % inc)
    out.append("")
    out.append("// clang-format off")
    out.append("")
    out.append("namespace {")
    out.append("")
    out.append("using T = OperandType;")
    out.append("")
    families = []
    for family, name, source in rows:
        if family not in families:
            families.append(family)
    for family in families:
        out.append("const CommandOperands k%s%s[] = {" % (array_prefix, family[len("kFamily"):]))
        for fam, name, source in rows:
            if fam != family:
                continue
            ops = table.get(name)
            regs = ", ".join("{'%s', %d}" % r for r in (ops.reads if ops else []))
            pops = ", ".join("T::%s" % p for p in (ops.pops if ops else []))
            results = ", ".join("{'%s', %d}" % r for r in (ops.results if ops else []))
            events = ",".join(ops.events) if ops else ""
            known = "true" if ops else "false"
            out.append('    {%s, %s, u"%s", %s, {%s}, {%s}, {%s}, "%s"},' %
                       (family, name, name, known, regs, pops, results, events))
        out.append("};")
        out.append("")
    out.append("} // namespace")
    out.append("")
    out.append("const CommandOperandRows k%sOperandTables[] = {" % array_prefix)
    for family in families:
        arr = "k%s%s" % (array_prefix, family[len("kFamily"):])
        out.append("    {%s, sizeof(%s) / sizeof(%s[0])}," % (arr, arr, arr))
    out.append("};")
    out.append("const std::size_t k%sOperandTableCount = sizeof(k%sOperandTables) / sizeof(k%sOperandTables[0]);" %
               (array_prefix, array_prefix, array_prefix))
    out.append("")
    out.append("// clang-format on")
    return "\n".join(out) + "\n"


def main():
    root = Path(sys.argv[1])
    check = "--check" in sys.argv[2:]
    machine_rows = opcode_rows(root, "script/vm/interp")
    scene_rows = opcode_rows(root, "commands/opcodes")
    machine = extract(root, MACHINE_SOURCES + ["script/vm/process"])
    scene = extract(root, SCENE_SOURCES)
    outputs = {
        root / "script/vm/interp/machine_operands.cpp": render(
            machine_rows, machine,
            "// Written by tools/command_reference/extract_operands.py from the handlers; do not edit.\n"
            "// The operands of the machine's own instructions and families.\n",
            ["script/vm/interp/command_operands.h", "script/vm/interp/opcodes.h"], "Machine", ""),
        root / "commands/opcodes/scene_operands.cpp": render(
            scene_rows, scene,
            "// Written by tools/command_reference/extract_operands.py from the handlers; do not edit.\n"
            "// The operands of the scene's command families.\n",
            ["commands/opcodes/scene_operands.h"] +
            ["commands/opcodes/%s" % p.name for p in sorted((root / "commands/opcodes").glob("*_opcodes.h"))] +
            ["commands/opcodes/scene_families.h"], "Scene", ""),
    }
    stale = []
    for path, text in outputs.items():
        if check:
            if not path.exists() or path.read_text() != text:
                stale.append(str(path.relative_to(root)))
        else:
            path.write_text(text)
    if stale:
        print("stale operand tables (run tools/command_reference/extract_operands.py %s): %s" %
              (root, ", ".join(stale)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
