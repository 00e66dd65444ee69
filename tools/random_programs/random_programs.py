#!/usr/bin/env python3
"""Random script programs against the engine, headless.

Programs are made from the opcode rows and the commands' operand tables
(every command family, each command's registers and stack operands of their
types, from edge cases now and then, objects created, used, deleted and used again, waits, several
script threads), assembled with script_asm, packed as the sample game packs
its scripts and run by the engine headless with a frame, time and memory
limit. Each run falls in one class:

  error     the script stopped at a runtime error (the exception box)
  limit     the engine ran to its frame limit and ended in order
  crash     a signal, a sanitizer report or an exit that is neither
  hang      no end within the time limit (SIGTERM then ended it)
  deaf      no end within the time limit, and none within seconds of SIGTERM
  memory    the resident size passed the bound

Commands:
  gen SEED                  print the program of SEED
  run FILE.sasm             run one program, print its class
  campaign                  generate and run programs for a time; failures are
                            minimised into the output folder with the command
                            that reproduces each
  minimise FILE.sasm        drop steps while the program keeps its class
  replay CASE.sasm...       run kept cases against their "; expect:" line;
                            "; frames:", "; seconds:" and "; memory-mb:" lines
                            set that case's own limits

The build folder (--build) gives the engine, script_asm, pcfpack and the
sample game; --engine, --asm, --pcfpack and --game override each.
"""

import argparse
import functools
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FAILING = ("crash", "hang", "deaf", "memory")

# ---------------------------------------------------------------- the rows


def read_rows():
    """Rows of every family: {family constant: [(name, form text)]}."""
    files = []
    for folder, pattern in (("script/vm/interp", r"opcodes_\w+\.cpp$"), ("commands/opcodes", r"_rows\.cpp$")):
        path = os.path.join(ROOT, folder)
        files += [os.path.join(path, f) for f in sorted(os.listdir(path)) if re.search(pattern, f)]
    rows = {}
    row = re.compile(r"OPCODE_ROW\(\s*(k\w+)\s*,\s*(OP\w+)\s*,\s*(.*?)\)\s*(?:,|\n)", re.S)
    for path in files:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for family, name, form in row.findall(text):
            rows.setdefault(family, []).append((name, re.sub(r"\s+", " ", form.strip())))
    return rows


@functools.lru_cache(maxsize=None)
def read_operands():
    """What each command reads: {name: ([(bank, number)], [stack types in pop order])}, from the
    operand tables the command reference is written from."""
    tables = {}
    for path in ("script/vm/interp/machine_operands.cpp", "commands/opcodes/scene_operands.cpp"):
        with open(os.path.join(ROOT, path), encoding="utf-8") as f:
            text = f.read()
        for line in re.findall(r"^\s*(\{k\w+\s*,\s*OP\w+.*)$", text, re.M):
            # The entry's fields at its own brace level: family, code, name, flag, registers, pops, ...
            fields, depth, start = [], 0, 1
            for i, ch in enumerate(line):
                if ch == "{":
                    depth += 1
                elif ch == "}":
                    depth -= 1
                    if depth == 0:
                        fields.append(line[start:i].strip())
                        break
                elif ch == "," and depth == 1:
                    fields.append(line[start:i].strip())
                    start = i + 1
            if len(fields) < 6:
                continue
            tables[fields[1]] = ([(bank, int(n)) for bank, n in re.findall(r"\{'([ifs])',\s*(\d+)\}", fields[4])],
                                 re.findall(r"T::(\w+)", fields[5]))
    return tables


# ---------------------------------------------------------------- operands

INT_REGS = ["ir%d" % i for i in range(1, 9)]
FLT_REGS = ["fr%d" % i for i in range(1, 9)]
STR_REGS = ["sr%d" % i for i in range(1, 9)]
SYS_REGS = ["rbp", "rsp", "rhp", "rop", "rsi", "rdi", "rai", "rap"]
VAL_REGS = INT_REGS + FLT_REGS + STR_REGS

EDGE_INTS = [0, -1, 1, 0x7FFFFFFF, -0x80000000, 0x80000000, 0xFFFFFFFF, 0x7FFFFFFFFFFFFFFF, -0x8000000000000000,
             65535, 65536, 100000, -100000, 2 ** 31 - 2, 20000000]
PLAIN_INTS = [0, 1, 2, 3, 4, 5, 8, 10, 16, 32, 64, 100, 101, 200, 201, 255, 256, 320, 480, 600, 640, 800, 1000]
OBJECT_NUMBERS = [1, 2, 3, 100, 101, 102, 200]
# Creations with the operands the sample game gives them.
MAKERS = [
    (r"^OP(DRAW)?LAYER_(?!MULTI|PLANE)|^OPDRAW2D_WAITFORLAYER",
     ["  OP_PUSH_INT 0", "  OP_MOV_SRCVAR ir8, %(n)d", '  OP_MOV_SRCVAR sr8, "%(file)s"', "  OPLAYER_CREATESURFACE"]),
    (r"^OP(DRAW)?LAYER_(?!MULTI)|^OPDRAW2D_WAITFORLAYER",
     ["  OP_PUSH_INT 0", "  OP_PUSH_INT 1030792151360", "  OP_PUSH_INT 0", "  OP_MOV_SRCVAR ir8, %(n)d",
      "  OPLAYER_CREATEPLANE", "  OP_MOV_SRCVAR ir7, 1", "  OPLAYER_SETVISIBLE"]),
    (r"^OPGUIOBJECT_|^OPLAYER_SETGUIMANAGER", ["  OP_MOV_SRCVAR ir8, %(n)d", "  OPGUIOBJECT_CREATEMANAGER"]),
    (r"^OP(TEXT|PUSH)BUTTON_|^OP(DRAW)?GUIOBJECT_",
     ["  OP_MOV_SRCVAR ir8, %(n)d", "  OP_MOV_SRCVAR ir7, 0", "  OPGUIOBJECT_CREATETEXTBUTTON"]),
    (r"^OP(PUSH)?BUTTON_|^OP(DRAW)?GUIOBJECT_",
     ["  OP_MOV_SRCVAR ir8, %(n)d", "  OP_MOV_SRCVAR ir7, 0", "  OPGUIOBJECT_CREATEBUTTON"]),
    (r"^OPSLIDER_|^OP(DRAW)?GUIOBJECT_",
     ["  OP_PUSH_INT 39", "  OP_PUSH_INT 37", "  OP_MOV_SRCVAR ir8, %(n)d", "  OPGUIOBJECT_CREATESLIDER"]),
    (r"^OPMENU|^OP(DRAW)?GUIOBJECT_", ["  OP_MOV_SRCVAR ir8, %(n)d", "  OPGUIOBJECT_CREATEMENUBAR"]),
    (r"^OPLINEEDIT|^OP(DRAW)?GUIOBJECT_", ["  OP_MOV_SRCVAR ir8, %(n)d", "  OPGUIOBJECT_CREATELINEEDITOR"]),
    (r"^OPSOUND_SOUND", ["  OP_MOV_SRCVAR ir8, %(n)d", '  OP_MOV_SRCVAR sr8, "chime.wav"', "  OPSOUND_SOUNDLOAD"]),
    (r"^OP(DRAW)?POLYGON|^OPDRAW3D|^OPTEXTURE",
     ["  OP_PUSH_INT 1", "  OP_PUSH_INT 1", "  OP_PUSH_INT 1030792151360", "  OP_MOV_SRCVAR ir8, %(n)d",
      "  OPPOLYGON_CREATESURFACE"]),
    (r"^OPMOVIE_", ["  OP_PUSH_INT 85899346260", "  OP_MOV_SRCVAR ir8, %(n)d", "  OP_MOV_SRCVAR ir7, %(m)d",
                    '  OP_MOV_SRCVAR sr8, "media/clip.ogv"', "  OPMOVIE_LOADLAYER"]),
]
EDGE_COORDS = [0, -1, 1, 100, 640, 100000, -100000, 0x7FFFFFFF, -0x80000000, 0x3FFFFFFF]
FLOATS = ["0.0", "1.0", "-1.0", "0.5", "2.5", "100.0", "-100.0", "nan", "inf", "-inf", "1e308", "-1e308", "1e-300",
          "3.14159", "1e10"]
REAL_FILES = ["main.spt", "sub.spt", "bg_room.png", "bg_evening.png", "alice.gbc", "chime.wav", "cursor.png",
              "text_frame.png", "button_off.png", "init.ini", "keys.ini", "mouse.ini", "media/clip.ogv",
              "media/opening.mbc", "media/theme_a.ogg", "media/theme_b.ogg", "media/ann_001.wav"]
PICTURES = ["bg_room.png", "bg_evening.png", "alice.gbc", "cursor.png", "text_frame.png", "button_off.png"]
ODD_NAMES = ["", "missing.png", "missing.spt", "../system.pcf", "../../etc/passwd", "..\\..\\x.png", "script/main.spt",
             "dir/", "/", ".", "x" * 300, "bg_room.png\0tail", "nul", "CON", "a:b", "#{a}"]
TEXTS = ["", "a", "Hello", "%d %s %n %x", "#{ir1}", "\n\n\n", "あいうえお", "漢字かな", "x" * 5000,
         "[b]bold[/b]", "\x01\x02", "\uffff"]


def quote(text):
    """A string operand in the assembler's form."""
    out = []
    for ch in text:
        if ch in '"\\':
            out.append("\\" + ch)
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\0":
            out.append("\\0")
        elif ord(ch) < 0x20:
            out.append("\\x%02X" % ord(ch))
        elif ord(ch) >= 0xFFF0:
            out.append("\\u%04X" % ord(ch))
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'



class Gen:
    def __init__(self, seed, rows, tables=None):
        self.r = random.Random(seed)
        self.rows = rows
        self.tables = tables or {}
        self.families = sorted(f for f in rows if f != "kFamilyBase")
        self.labels = 0
        self.objects = []
        self.in_sub = False

    def label(self, stem):
        self.labels += 1
        return "%s_%d" % (stem, self.labels)

    def choice(self, seq):
        return self.r.choice(seq)

    def int_value(self):
        roll = self.r.random()
        if roll < 0.45:
            return str(self.choice(PLAIN_INTS))
        if roll < 0.75:
            return str(self.choice(EDGE_INTS))
        if roll < 0.9:
            # An extreme packed pair: x low, y high.
            x, y = self.choice(EDGE_COORDS), self.choice(EDGE_COORDS)
            return str(((y & 0xFFFFFFFF) << 32 | (x & 0xFFFFFFFF)) - (1 << 64 if y & 0x80000000 else 0))
        return str(self.r.randint(-1000, 100000))

    def float_value(self):
        return self.choice(FLOATS)

    def string_value(self):
        roll = self.r.random()
        if roll < 0.35:
            s = self.choice(REAL_FILES)
        elif roll < 0.6:
            s = self.choice(ODD_NAMES)
        else:
            s = self.choice(TEXTS)
        return quote(s)

    def value_for(self, reg):
        if reg.startswith("fr"):
            return self.float_value()
        if reg.startswith("sr"):
            return self.string_value()
        return self.int_value()

    def operands(self):
        """Lines that set the command operands and push the rest."""
        out = []
        for reg in ("ir8", "ir7", "fr8", "fr7", "sr8", "sr7"):
            if self.r.random() < 0.7:
                # Mostly the numbers the objects were made with.
                value = str(self.choice(OBJECT_NUMBERS)) if reg == "ir8" and self.r.random() < 0.6 else \
                    self.value_for(reg)
                out.append("  OP_MOV_SRCVAR %s, %s" % (reg, value))
        if self.r.random() < 0.2:
            reg = self.choice(INT_REGS[:6])
            out.append("  OP_MOV_SRCVAR %s, %s" % (reg, self.int_value()))
        for _ in range(self.r.choice([0, 0, 1, 2, 3, 4, 6, 8])):
            kind = self.r.random()
            if kind < 0.8:
                out.append("  OP_PUSH_INT %s" % self.int_value())
            elif kind < 0.9:
                out.append("  OP_PUSH_FLT %s" % self.float_value())
            else:
                out.append("  OP_PUSH_STR %s" % self.string_value())
        return out

    def stack_value(self, kind):
        """Pushes of one stack operand of KIND, as its reader pops it; now and then another kind."""
        if self.r.random() < 0.1:
            kind = self.choice(["Integer", "Float", "String"])
        if kind in ("Float",):
            return ["  OP_PUSH_FLT %s" % self.float_value()]
        if kind in ("String",):
            return ["  OP_PUSH_STR %s" % self.string_value()]
        if kind == "Vector3":
            return ["  OP_PUSH_FLT %s" % self.float_value() for _ in range(3)]
        if kind in ("Point", "Rect"):
            def point():
                if self.r.random() < 0.8:
                    x, y = self.choice(PLAIN_INTS), self.choice(PLAIN_INTS)
                else:
                    x, y = self.choice(EDGE_COORDS), self.choice(EDGE_COORDS)
                return "  OP_PUSH_INT %d" % (((y & 0xFFFFFFFF) << 32 | (x & 0xFFFFFFFF)) - (1 << 64 if y < 0 else 0))
            return [point() for _ in range(2 if kind == "Rect" else 1)]
        if kind == "Bool":
            return ["  OP_PUSH_INT %d" % self.choice([0, 1, 1, -1])]
        if kind == "List":
            return ["  OP_PUSH_INT %s" % self.int_value() for _ in range(self.r.randint(1, 4))]
        if kind in ("Colour", "Curve", "Timing"):
            plain = {"Colour": [0xFFFFFFFF, 0xFF000000, 0x80FF8040, 0], "Curve": [0, 1, 2, 3],
                     "Timing": [0, 100, 500, 1000]}[kind]
            return ["  OP_PUSH_INT %s" % (self.choice(plain) if self.r.random() < 0.8 else self.int_value())]
        return ["  OP_PUSH_INT %s" % self.int_value()]

    def operands_for(self, line):
        """Lines that set what the command on LINE reads, by its operand table, most of the
        time; otherwise (or without a table) random operands."""
        name = line.split()[0] if line and line.strip() else ""
        table = self.tables.get(name)
        if not table or self.r.random() < 0.25:
            return self.operands()
        regs, pops = table
        out = []
        for bank, n in regs:
            reg = "%sr%d" % (bank, n)
            if bank == "i" and self.r.random() < 0.6:
                value = str(self.choice(OBJECT_NUMBERS)) if n == 8 else str(self.choice(PLAIN_INTS))
            else:
                value = self.value_for(reg)
            out.append("  OP_MOV_SRCVAR %s, %s" % (reg, value))
        # The first popped is pushed last; now and then one fewer or one more.
        pushes = [self.stack_value(kind) for kind in pops]
        if pushes and self.r.random() < 0.05:
            pushes.pop()
        for block in reversed(pushes):
            out += block
        if self.r.random() < 0.05:
            out.append("  OP_PUSH_INT %s" % self.int_value())
        return out

    # Forms of the rows that carry operands in the code.
    def form_operands(self, form):
        reg = re.search(r"R(?:egisterForm)?::(\w+)", form)
        reg = reg.group(1) if reg else "None"
        kinds = re.findall(r"(?:K|OperandKind)::(\w+)", form)
        fields = []
        dst = None
        if reg == "Pair":
            bank = self.choice([INT_REGS, INT_REGS, FLT_REGS, STR_REGS])
            dst = self.choice(bank)
            fields += [dst, self.choice(bank)]
        elif reg in ("Dst", "Src"):
            dst = self.choice(VAL_REGS)
            fields.append(dst)
        elif reg == "ValASysB":
            fields += [self.choice(VAL_REGS), self.choice(SYS_REGS[2:])]
        elif reg == "SysAValB":
            dst = self.choice(VAL_REGS)
            fields += [self.choice(SYS_REGS[2:]), dst]
        elif reg == "SysASysB":
            fields += [self.choice(SYS_REGS[2:]), self.choice(SYS_REGS[2:])]
        elif reg == "SysB":
            fields.append(self.choice(SYS_REGS[2:]))
        elif reg == "IntASysB":
            fields += [self.choice(INT_REGS), self.choice(SYS_REGS[2:])]
        elif reg == "SysAIntB":
            fields += [self.choice(SYS_REGS[2:]), self.choice(INT_REGS)]
        elif reg in ("ValAIntB", "ValAFltB", "ValAStrB"):
            bank = {"ValAIntB": INT_REGS, "ValAFltB": FLT_REGS, "ValAStrB": STR_REGS}[reg]
            fields += [self.choice(VAL_REGS), self.choice(bank)]
        for kind in kinds:
            if kind == "I64":
                fields.append(self.int_value())
            elif kind == "U32":
                fields.append(str(self.choice([0, 1, 2, 0x7FFFFFFF, 0xFFFFFFFF, 0x80000000])))
            elif kind == "N64":
                fields.append(str(self.r.randint(0, 3)))
            elif kind == "F64":
                fields.append(self.float_value())
            elif kind == "S32":
                fields.append(self.string_value())
            elif kind == "D32":
                fields.append(str(self.r.randint(-4, 4)))
            elif kind == "ImmByBank":
                fields.append(self.value_for(dst or "ir1"))
            else:
                return None
        return fields

    def row_line(self, name, form):
        if form in ("{}", "F()", ""):
            return "  " + name
        fields = self.form_operands(form)
        if fields is None:
            return None
        return "  %s %s" % (name, ", ".join(fields))

    # ------------------------------------------------------------ steps

    def command(self, family=None, pattern=None):
        family = family or self.choice(self.families)
        rows = self.rows[family]
        if pattern:
            picked = [row for row in rows if re.search(pattern, row[0])]
            rows = picked or rows
        for _ in range(8):
            line = self.row_line(*self.choice(rows))
            if line is not None:
                return line
        return "  OP_NOP"

    def base_step(self):
        skip = re.compile(r"^OP_(JUMP|CALL|RETURN|END|SYSENTER|SYSEXIT|TRY|THROW|BREAK|PASS_LABEL)")
        rows = [row for row in self.rows["kFamilyBase"] if not skip.match(row[0])]
        out = []
        for _ in range(self.r.randint(1, 4)):
            reg = self.choice(VAL_REGS)
            out.append("  OP_MOV_SRCVAR %s, %s" % (reg, self.value_for(reg)))
        for _ in range(self.r.randint(1, 3)):
            line = self.row_line(*self.choice(rows))
            if line:
                out.append(line)
        return out

    def wait_step(self):
        roll = self.r.random()
        if roll < 0.4:
            ms = self.choice([0, 1, 16, 50, 100]) if self.r.random() < 0.9 else self.choice(EDGE_INTS)
            return ["  OP_MOV_SRCVAR ir8, %s" % ms, "  OPTHREAD_SLEEP"]
        if roll < 0.5:
            return ["  OP_MOV_SRCVAR ir8, %s" % self.choice([0, 1, 100, -1, 0x7FFFFFFF]), "  OPTEXT_WAITTIME"]
        if roll < 0.6:
            return ["  OP_MOV_SRCVAR ir8, %s" % self.int_value(), "  OPTHREAD_WAITFORTHREAD"]
        # A waiting command of any family.
        family = self.choice(self.families)
        waits = [row for row in self.rows[family] if "WAIT" in row[0]]
        if not waits:
            family = "kFamilyText"
            waits = [row for row in self.rows[family] if "WAIT" in row[0]]
        line = self.row_line(*self.choice(waits)) or "  OP_NOP"
        return self.operands_for(line) + [line]

    def prologue(self):
        """Objects made first as the sample game makes them, so that later
        steps find them: their families and numbers are kept."""
        steps = []
        # Layers and GUI objects share numbers: each made object has its own.
        numbers = list(OBJECT_NUMBERS)
        self.r.shuffle(numbers)
        for n in numbers[:self.r.randint(2, len(numbers))]:
            pattern, make = self.choice(MAKERS)
            steps.append([l % {"n": n, "m": n + 1000, "file": self.choice(PICTURES)} for l in make])
            self.objects.append((pattern, n))
        return steps

    def object_command(self):
        """A command that names one of the made objects, the others operands anything."""
        pattern, n = self.choice(self.objects)
        rows = [row for f in self.families for row in self.rows[f] if re.search(pattern, row[0])]
        line = (self.row_line(*self.choice(rows)) if rows else None) or "  OP_NOP"
        ops = [l for l in self.operands_for(line) if not l.startswith("  OP_MOV_SRCVAR ir8,")]
        return ["  OP_MOV_SRCVAR ir8, %d" % n] + ops + [line]

    def lifecycle(self):
        """An object made, used, deleted and used again: several steps."""
        family = self.choice(self.families)
        rows = self.rows[family]
        makers = [row for row in rows if re.search(r"CREATE|LOAD|OPEN|BEGIN|REGIST", row[0])]
        killers = [row for row in rows if re.search(r"DELETE|RELEASE|CLOSE|CLEAR|STOP|UNLOAD|FREE", row[0])]
        if not makers:
            line = self.command(family)
            return [self.operands_for(line) + [line]]
        # Numbers the prologue's objects do not take, or edge numbers.
        n = str(self.choice([0, 0x7FFFFFFF, -1, 0x80000000]) if self.r.random() < 0.3 else self.choice([4, 5, 300]))
        steps = []

        def with_number(line):
            ops = [l for l in self.operands_for(line) if not l.startswith("  OP_MOV_SRCVAR ir8,")]
            return ["  OP_MOV_SRCVAR ir8, %s" % n] + ops + [line]

        steps.append(with_number(self.row_line(*self.choice(makers)) or "  OP_NOP"))
        for _ in range(self.r.randint(1, 4)):
            steps.append(with_number(self.command(family)))
        if killers:
            steps.append(with_number(self.row_line(*self.choice(killers)) or "  OP_NOP"))
            for _ in range(self.r.randint(1, 2)):
                steps.append(with_number(self.command(family)))
        return steps

    def loop_step(self):
        top = self.label("loop")
        count = self.choice([1, 2, 3, 5]) if self.r.random() < 0.95 else self.choice([100, 1000])
        line = self.command()
        body = self.operands_for(line) + [line]
        return ["  OP_MOV_SRCVAR ir6, %d" % count, "%s:" % top] + body + [
            "  OP_MOV_SRCVAR ir8, %d" % self.choice([0, 1, 16]), "  OPTHREAD_SLEEP",
            "  OP_CALC_DEC ir6", "  OP_COMP_NOTNULL ir6",
            "  OP_JUMP_FLAG %s" % top]

    def call_step(self):
        # A file that calls itself grows its stack without a wait until the
        # memory bound: a kept case shows it, the campaigns leave it out.
        # A missing script ends the program at its load, so it comes seldom.
        missing = ["missing.spt", "../sub.spt", ""]
        if self.in_sub or self.r.random() < 0.2:
            if self.r.random() < 0.5:
                return ["  OP_NOP"]
            name = self.choice(missing)
        else:
            name = "sub.spt"
        label = self.choice(["", "", "Sub", "Missing"])
        return ['  OP_CALL_FILENAME "%s", "%s"' % (name, label)]

    def thread_step(self, sections):
        name = self.choice(sections)
        if self.r.random() < 0.6:
            return ['  OP_MOV_SRCVAR sr8, "%s"' % self.choice(["main.spt", "main.spt", "missing.spt", ""]),
                    '  OP_MOV_SRCVAR sr7, "%s"' % name, "  OP_MOV_SRCVAR ir8, 0xF2", "  OPTHREAD_CREATE"]
        code = self.choice([0, 1, 2, 3, 4, 5, 6, 7, 8, 16, 0x1000, 0xFFFF, -1]) if self.r.random() < 0.5 else \
            self.int_value()
        return ["  OP_PUSH_INT %s" % code, '  OP_MOV_SRCVAR sr8, "%s"' % name, "  OP_MOV_SRCVAR ir8, 0xEE",
                "  OPTHREAD_REGISTEVENTHANDLER"]

    def steps(self, count, sections):
        out = []
        while len(out) < count:
            roll = self.r.random()
            if roll < 0.35 and self.objects:
                out.append(self.object_command())
            elif roll < 0.45:
                line = self.command()
                out.append(self.operands_for(line) + [line])
            elif roll < 0.6:
                out += self.lifecycle()
            elif roll < 0.7:
                out.append(self.wait_step())
            elif roll < 0.78:
                out.append(self.base_step())
            elif roll < 0.84:
                out.append(self.loop_step())
            elif roll < 0.88:
                out.append(self.call_step())
            elif sections and roll < 0.93:
                out.append(self.thread_step(sections))
            else:
                out.append(self.wait_step())
        return out[:count]


def generate(seed, rows=None, steps=None, tables=None):
    """The text of program SEED: main.spt, then after "; file sub.spt" the called script."""
    g = Gen(seed, rows or read_rows(), tables if tables is not None else read_operands())
    n = steps or g.r.randint(20, 300)
    sections = ["T%d" % i for i in range(g.r.randint(0, 3))] + ["E%d" % i for i in range(g.r.randint(0, 2))]
    lines = ["; random program, seed %d" % seed, "; expect: any"]
    step = 0

    def emit(block):
        nonlocal step
        lines.append("; step %d" % step)
        lines.append('  OP_MOV_SRCVAR sr8, "@step %d"' % step)
        lines.append("  OPDEBUG_DEBUGMSG")
        lines.extend(block)
        step += 1

    for block in g.prologue() + g.steps(n, sections):
        emit(block)
    lines.append("; end")
    lines.append("  OP_END")
    for name in sections:
        lines.append("; section")
        lines.append("%s:" % name)
        for block in g.steps(g.r.randint(1, 12), []):
            emit(block)
        lines.append("; end")
        lines.append("  OP_MOV_SRCVAR ir1, 0")
        lines.append("  OP_RETURN" if name.startswith("E") else "  OP_END")
    lines.append("; file sub.spt")
    lines.append("; section")
    lines.append("Sub:")
    g.in_sub = True
    for block in g.steps(g.r.randint(0, 8), []):
        emit(block)
    lines.append("; end")
    lines.append("  OP_RETURN")
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------- programs as steps


def split_steps(text):
    """(head lines, [step blocks], ...) as a list of parts: str lines or lists (a step)."""
    parts = []
    current = None
    for line in text.splitlines():
        if line.startswith("; step "):
            current = [line]
            parts.append(current)
        elif line.startswith("; end") or line.startswith("; section") or line.startswith("; file "):
            current = None
            parts.append(line)
        elif current is not None:
            current.append(line)
        else:
            parts.append(line)
    return parts


def join_parts(parts, dropped=()):
    out = []
    index = 0
    for part in parts:
        if isinstance(part, list):
            if index not in dropped:
                out.extend(part)
            index += 1
        else:
            out.append(part)
    return "\n".join(out) + "\n"


def count_steps(parts):
    return sum(1 for p in parts if isinstance(p, list))


# ---------------------------------------------------------------- running


class Tools:
    def __init__(self, args):
        build = os.path.abspath(args.build) if args.build else None

        def pick(given, relative):
            if given:
                return os.path.abspath(given)
            if build is None:
                sys.exit("random_programs: give --build or every tool path")
            return os.path.join(build, relative)

        self.engine = pick(args.engine, "app/startup/engine")
        self.asm = pick(args.asm, "tools/script_asm/script_asm")
        self.pcfpack = pick(args.pcfpack, "tools/pack/pcfpack")
        self.game = pick(args.game, "sample/game")
        self.frames = args.frames
        self.seconds = args.seconds_per_run
        self.memory_mb = args.memory_mb
        self.grace = args.grace
        for path in (self.engine, self.asm, self.pcfpack, self.game):
            if not os.path.exists(path):
                sys.exit("random_programs: missing %s" % path)


def assemble(tools, text, stage):
    """Writes main.spt and sub.spt into stage; raises on an assembler error."""
    files = {"main": []}
    current = "main"
    for line in text.splitlines():
        m = re.match(r"; file (\w+)\.spt", line)
        if m:
            current = m.group(1)
            files[current] = []
            continue
        files[current].append(line)
    for stem, lines in files.items():
        source = os.path.join(stage, stem + ".sasm")
        with open(source, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        done = subprocess.run([tools.asm, source, os.path.join(stage, stem + ".spt")], capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError("script_asm refused %s: %s" % (stem, done.stderr.strip()))
        os.remove(source)


def rss_mb(pid):
    total = 0
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    total = int(line.split()[1]) // 1024
    except OSError:
        pass
    return total


def run_program(tools, text, keep=None):
    """Runs one program; answers a dict with its class and what was seen."""
    work = tempfile.mkdtemp(prefix="random-program.")
    try:
        stage = os.path.join(work, "stage")
        game = os.path.join(work, "game")
        os.makedirs(stage)
        os.makedirs(game)
        assemble(tools, text, stage)
        # The sample game's files, and this program as its script pack.
        for name in os.listdir(tools.game):
            if name != "script.pcf":
                os.symlink(os.path.join(tools.game, name), os.path.join(game, name))
        packed = subprocess.run([tools.pcfpack, "create", stage, os.path.join(game, "script.pcf"), "--method",
                                 "2A0750"], capture_output=True, text=True)
        if packed.returncode != 0:
            raise RuntimeError("pcfpack: " + packed.stderr.strip())
        env = dict(os.environ)
        for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"):
            env[key] = os.path.join(work, key.lower())
            os.makedirs(env[key], mode=0o700)
        env["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS", "detect_leaks=1"),
                                                     "allocator_may_return_null=1"]))
        env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1")
        env.pop("DISPLAY", None)
        err_path = os.path.join(work, "stderr")
        with open(err_path, "wb") as err:
            start = time.monotonic()
            proc = subprocess.Popen([tools.engine, "--backend=headless", "--frames=%d" % tools.frames], cwd=game,
                                    env=env, stdout=subprocess.DEVNULL, stderr=err, start_new_session=True)
            kind = None
            peak = 0
            while proc.poll() is None:
                peak = max(peak, rss_mb(proc.pid))
                if peak > tools.memory_mb:
                    kind = "memory"
                    break
                if time.monotonic() - start > tools.seconds:
                    kind = "hang"
                    break
                time.sleep(0.05)
            if kind == "hang":
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(tools.grace)
                except subprocess.TimeoutExpired:
                    kind = "deaf"
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
            # Helpers the engine started die with it.
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except OSError:
                pass
            seconds = time.monotonic() - start
        with open(err_path, "rb") as f:
            stderr = f.read().decode("utf-8", "replace")
        log = ""
        for folder, _, names in os.walk(work):
            if "debug.log" in names:
                with open(os.path.join(folder, "debug.log"), "rb") as f:
                    log = f.read().decode("cp932", "replace")
                break
        reached = [int(m) for m in re.findall(r"@step (\d+)", log)]
        rc = proc.returncode
        report = re.search(r"(ERROR: \w+Sanitizer[^\n]*|runtime error:[^\n]*|WARNING: ThreadSanitizer[^\n]*)", stderr)
        if kind is None:
            if report:
                kind = "memory" if "rss limit" in report.group(1) or "out of memory" in report.group(1) else "crash"
            elif rc == 0:
                kind = "limit"
            elif "[message box] Throw Exception!" in stderr:
                kind = "error"
            else:
                kind = "crash"
        box = re.search(r"\[message box\] (Throw Exception![^\n]*)", stderr) or \
            re.search(r"\[message box\] ([^\n]*)", stderr)
        result = {"class": kind, "rc": rc, "seconds": round(seconds, 1), "peak_mb": peak,
                  "steps_reached": len(set(reached)), "last_step": max(reached) if reached else -1,
                  "report": report.group(1) if report else "", "box": box.group(1) if box else ""}
        if keep:
            os.makedirs(keep, exist_ok=True)
            with open(os.path.join(keep, "stderr.txt"), "w", encoding="utf-8") as f:
                f.write(stderr)
            with open(os.path.join(keep, "debug.log"), "w", encoding="utf-8") as f:
                f.write(log)
        return result
    finally:
        shutil.rmtree(work, ignore_errors=True)


def same_failure(a, b):
    if a["class"] != b["class"]:
        return False
    if a["class"] == "crash" and a["report"]:
        # The same report kind: "runtime error: signed integer overflow" and so on.
        return a["report"].split(":")[0:2] == b["report"].split(":")[0:2]
    return True


def minimise(tools, text, target, budget_seconds=600, log=print):
    """Drops steps (halves, then smaller chunks) while the run fails the same way."""
    parts = split_steps(text)
    kept = list(range(count_steps(parts)))
    deadline = time.monotonic() + budget_seconds
    chunk = max(1, len(kept) // 2)
    while chunk >= 1 and time.monotonic() < deadline:
        i = 0
        changed = False
        while i < len(kept) and time.monotonic() < deadline:
            trial = kept[:i] + kept[i + chunk:]
            dropped = set(range(count_steps(parts))) - set(trial)
            candidate = join_parts(parts, dropped)
            try:
                result = run_program(tools, candidate)
            except RuntimeError:
                result = {"class": "generator"}
            if same_failure(target, result):
                kept = trial
                changed = True
                log("  minimise: %d steps left" % len(kept))
            else:
                i += chunk
        if not changed or chunk > 1:
            chunk //= 2
    dropped = set(range(count_steps(parts))) - set(kept)
    return join_parts(parts, dropped)


# ---------------------------------------------------------------- commands


def add_tool_args(p):
    p.add_argument("--build", help="a build folder (build/asan)")
    p.add_argument("--engine")
    p.add_argument("--asm")
    p.add_argument("--pcfpack")
    p.add_argument("--game")
    p.add_argument("--frames", type=int, default=300)
    p.add_argument("--seconds-per-run", type=float, default=30.0)
    p.add_argument("--memory-mb", type=int, default=1024)
    p.add_argument("--grace", type=float, default=5.0, help="seconds to answer SIGTERM")


def reproduce_line(args, seed):
    return "python3 tools/random_programs/random_programs.py run --build %s --seed %d" % (args.build or "build/asan",
                                                                                        seed)


def cmd_gen(args):
    sys.stdout.write(generate(args.seed, steps=args.steps))


def cmd_run(args):
    tools = Tools(args)
    if args.seed is not None:
        text = generate(args.seed)
    else:
        with open(args.file, encoding="utf-8") as f:
            text = f.read()
    result = run_program(tools, text, keep=args.keep)
    print(json.dumps(result))
    return 1 if result["class"] in FAILING else 0


def cmd_minimise(args):
    tools = Tools(args)
    with open(args.file, encoding="utf-8") as f:
        text = f.read()
    target = run_program(tools, text)
    print("class:", target["class"], target["report"] or target["box"])
    small = minimise(tools, text, target, args.budget)
    out = args.out or args.file
    with open(out, "w", encoding="utf-8") as f:
        f.write(small)
    print("kept", count_steps(split_steps(small)), "steps in", out)


def cmd_campaign(args):
    tools = Tools(args)
    seed = args.seed if args.seed is not None else int.from_bytes(os.urandom(4), "little")
    print("random programs: first seed %d, %d s, %d at a time" % (seed, args.seconds, args.jobs), flush=True)
    rows = read_rows()
    counts = {}
    programs = generated = reached = 0
    failures = []
    deadline = time.monotonic() + args.seconds
    running = {}
    next_seed = seed
    fail_on = set(filter(None, args.fail_on.split(",")))
    from concurrent.futures import ThreadPoolExecutor, FIRST_COMPLETED, wait
    last_report = time.monotonic()
    with ThreadPoolExecutor(args.jobs) as pool:
        while True:
            if time.monotonic() - last_report > 60:
                last_report = time.monotonic()
                print("  %d programs so far; %s" % (programs, ", ".join("%s %d" % kv for kv in sorted(counts.items()))),
                      flush=True)
            while len(running) < args.jobs and time.monotonic() < deadline:
                text = generate(next_seed, rows)
                running[pool.submit(run_program, tools, text)] = (next_seed, text)
                next_seed = (next_seed + 1) & 0xFFFFFFFF
            if not running:
                break
            done, _ = wait(running, return_when=FIRST_COMPLETED)
            for future in done:
                s, text = running.pop(future)
                result = future.result()
                programs += 1
                generated += count_steps(split_steps(text))
                reached += result["steps_reached"]
                counts[result["class"]] = counts.get(result["class"], 0) + 1
                if result["class"] in FAILING:
                    failures.append((s, text, result))
                    print("seed %d: %s %s (%s)" % (s, result["class"], result["report"] or result["box"],
                                                 reproduce_line(args, s)), flush=True)
    print("random programs: %d programs, %d steps generated, %d reached; %s" %
          (programs, generated, reached, ", ".join("%s %d" % kv for kv in sorted(counts.items()))), flush=True)
    if args.out:
        os.makedirs(args.out, exist_ok=True)
    failed = False
    # The minimising time is shared by the failures that fail the run.
    minimise_until = time.monotonic() + args.minimise_seconds
    for s, text, result in failures:
        if result["class"] in fail_on:
            failed = True
        if args.out:
            path = os.path.join(args.out, "seed_%d.sasm" % s)
            left = minimise_until - time.monotonic()
            small = minimise(tools, text, result, left) if result["class"] in fail_on and left > 0 else text
            with open(path, "w", encoding="utf-8") as f:
                found = "; found: %s %s" % (result["class"], result["report"] or result["box"])
                f.write(small.replace("; expect: any", "; expect: limit|error\n" + found.rstrip(), 1))
            print("seed %d: kept as %s (%d steps)" % (s, path, count_steps(split_steps(small))), flush=True)
    return 1 if failed else 0


def cmd_check(args):
    """The generator's programs assemble, and together they reach every family."""
    rows = read_rows()
    names = {name: family for family, list_ in rows.items() for name, _ in list_}
    seen = set()

    class Asm:
        asm = os.path.abspath(args.asm)

    with tempfile.TemporaryDirectory(prefix="random-program-check.") as stage:
        for seed in range(args.programs):
            text = generate(seed, rows)
            assemble(Asm, text, stage)
            seen.update(names[w] for w in re.findall(r"^\s+(OP\w+)", text, re.M) if w in names)
    missing = sorted(set(rows) - seen)
    print("%d programs assembled; families reached: %d of %d%s" %
          (args.programs, len(seen), len(rows), "; missing " + ", ".join(missing) if missing else ""))
    return 1 if missing else 0


def cmd_replay(args):
    tools = Tools(args)
    bad = 0
    ran = 0
    for path in args.cases:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        m = re.search(r"^; expect: (.+)$", text, re.M)
        expect = m.group(1).strip() if m else "limit|error"
        pending = re.search(r"^; pending: (.+)$", text, re.M)
        if pending and not args.pending:
            print("%s: pending (%s)" % (os.path.basename(path), pending.group(1)))
            continue
        ran += 1
        bound = re.search(r"^; memory-mb: (\d+)$", text, re.M)
        tools.memory_mb = int(bound.group(1)) if bound else args.memory_mb
        # A script that never waits gets 100 ms of each frame, so its case asks for fewer frames.
        frames = re.search(r"^; frames: (\d+)$", text, re.M)
        tools.frames = int(frames.group(1)) if frames else args.frames
        # A case that works hard in every frame runs many times slower in a sanitizer build.
        seconds = re.search(r"^; seconds: (\d+)$", text, re.M)
        tools.seconds = float(seconds.group(1)) if seconds else args.seconds_per_run
        result = run_program(tools, text)
        allowed = expect.split("|")
        ok = result["class"] in allowed
        print("%s: %s, expected %s %s" % (os.path.basename(path), result["class"], expect, json.dumps(result)))
        if not ok:
            bad += 1
    if bad:
        return 1
    # Only pending cases: skipped, as CTest counts it.
    return 0 if ran else 77


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("gen")
    p.add_argument("seed", type=int)
    p.add_argument("--steps", type=int)
    p.set_defaults(func=cmd_gen)
    p = sub.add_parser("run")
    add_tool_args(p)
    p.add_argument("file", nargs="?")
    p.add_argument("--seed", type=int)
    p.add_argument("--keep", help="folder for the run's stderr and debug log")
    p.set_defaults(func=cmd_run)
    p = sub.add_parser("minimise")
    add_tool_args(p)
    p.add_argument("file")
    p.add_argument("--out")
    p.add_argument("--budget", type=float, default=900)
    p.set_defaults(func=cmd_minimise)
    p = sub.add_parser("campaign")
    add_tool_args(p)
    p.add_argument("--seed", type=int)
    p.add_argument("--seconds", type=float, default=240)
    p.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2)))
    p.add_argument("--out", help="folder for the failing programs, minimised")
    p.add_argument("--minimise-seconds", type=float, default=0)
    p.add_argument("--fail-on", default=",".join(FAILING), help="classes that make the campaign fail")
    p.set_defaults(func=cmd_campaign)
    p = sub.add_parser("check")
    p.add_argument("--asm", required=True)
    p.add_argument("--programs", type=int, default=16)
    p.set_defaults(func=cmd_check)
    p = sub.add_parser("replay")
    add_tool_args(p)
    p.add_argument("cases", nargs="+")
    p.add_argument("--pending", action="store_true", help="run the pending cases too")
    p.set_defaults(func=cmd_replay)
    args = parser.parse_args()
    sys.exit(args.func(args) or 0)


if __name__ == "__main__":
    main()
