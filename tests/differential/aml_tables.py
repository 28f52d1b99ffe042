#!/usr/bin/python3
"""Small random DSDTs built from the AML grammar, for the differential layer.

Each table is namespace-level AML: bodies (Scope, Device, Processor,
PowerResource, ThermalZone), objects of every kind, names taken twice,
forward Scopes and paths, Scopes of every object kind, Alias and External,
module-level If/Else/While with literal and other predicates, Return at
namespace level, every NameString form (\\, ^, ^^, dual and multi-segment
paths, a MultiNamePath of zero segments, paths past the root), PkgLengths of
more bytes than needed and with the reserved bits 5:4 set, method calls,
CondRefOf of missing names and a Name inside a Package.

Every Name (USBC, ...) holds its own DWordConst marker, MARKER_BASE + its
index in byte order. Beside each table the generator says, for each marker,
whether the Name is one the driver may take (a single segment, plain or
behind one \\ or one ^) and the context it stands in:

  certain     namespace-level code whose effect the loader decides from the
              bytes alone (literal predicates included);
  nonliteral  inside a module-level If, Else or While whose predicate is not
              a literal, or in a scope such a block may have created;
  package     an element of a Package;
  method      inside a Method body;
  recovery    after a shape where the loader's error recovery decides (an
              unresolved name inside a body, an IndexField whose register
              names a Device, a Scope of a kind the loader does not open,
              after which it stays in that object's scope, a Method whose
              name is taken inside a body, after which it stays in the
              body's scope).

Reproducible: the same seed and count give the same bytes. Standard library
only.
"""

import random
import struct

MARKER_BASE = 0xD1FF0000
HEADER_SIZE = 36
MAX_DEPTH = 3

ROOT = ()
PREDEFINED = {  # the loader's objects before the table: path -> kind
    ("_GPE",): "Scope", ("_PR_",): "Scope", ("_SB_",): "Device", ("_SI_",): "Scope",
    ("_TZ_",): "Device", ("_GL_",): "Mutex", ("_OS_",): "String", ("_OSI",): "Method",
    ("_REV",): "Integer",
}
# Names per kind: two each, so that names are taken twice often.
NAMES = {
    "Device": ["DEV0", "DEV1"], "Processor": ["CPU0", "CPU1"], "PowerResource": ["PWR0", "PWR1"],
    "ThermalZone": ["TZ00", "TZ01"], "Method": ["MTH0", "MTH1"], "Mutex": ["MUT0", "MUT1"],
    "Event": ["EVT0", "EVT1"], "Region": ["REG0", "REG1"], "FieldUnit": ["FLD0", "FLD1"],
    "BufferField": ["BFL0", "BFL1"], "Package": ["PKG0", "PKG1"], "Alias": ["ALI0", "ALI1"],
    "DataRegion": ["DRG0", "DRG1"], "Integer": ["INT0", "INT1"], "String": ["STR0", "STR1"],
    "Buffer": ["BUF0", "BUF1"], "External": ["EXT0", "EXT1"],
}
MISSING = "NOPE"
DATA_KINDS = ("Integer", "String", "Buffer", "Package")
# Kinds whose Scope the loader refuses ("Invalid type ... for target of Scope operator").
NOT_OPENED = ("Method", "Mutex", "Event", "Region", "FieldUnit", "BufferField", "Package", "Alias", "DataRegion")

# Opcodes (ACPI 6.5, 20.2)
ZERO, ONE, ONES = 0x00, 0x01, 0xFF
BYTE_PREFIX, WORD_PREFIX, DWORD_PREFIX, STRING_PREFIX, QWORD_PREFIX = 0x0A, 0x0B, 0x0C, 0x0D, 0x0E
ALIAS, NAME, SCOPE, BUFFER, PACKAGE, METHOD, EXTERNAL = 0x06, 0x08, 0x10, 0x11, 0x12, 0x14, 0x15
DUAL_NAME, MULTI_NAME, ROOT_CHAR, PARENT_CHAR = 0x2E, 0x2F, 0x5C, 0x5E
EXT = 0x5B
MUTEX, EVENT, COND_REF_OF, OP_REGION, FIELD, DEVICE, PROCESSOR, POWER_RES, THERMAL_ZONE, INDEX_FIELD, DATA_REGION = (
    0x01, 0x02, 0x12, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x88)
DEBUG = 0x31
STORE, LNOT, LEQUAL, CREATE_DWORD_FIELD, IF, ELSE, WHILE, RETURN, BREAK = (
    0x70, 0x92, 0x93, 0x8A, 0xA0, 0xA1, 0xA2, 0xA4, 0xA5)


def seg(name):
    return name.encode("ascii")


def pkg_length(body_len, extra_bytes=0, reserved_bits=False):
    """PkgLength of a body of body_len bytes: the fewest bytes that hold it, or
    extra_bytes more; reserved_bits sets bits 5:4 of a multi-byte lead byte."""
    for size in range(1, 5):
        total = body_len + size
        fits = total < 0x40 if size == 1 else total < 1 << (4 + 8 * (size - 1))
        if fits:
            break
    size = min(4, size + extra_bytes)
    if reserved_bits and size == 1:
        size = 2
    total = body_len + size
    if size == 1:
        return bytes([total])
    lead = ((size - 1) << 6) | (total & 0x0F) | (0x30 if reserved_bits else 0)
    return bytes([lead]) + (total >> 4).to_bytes(size - 1, "little")


def name_path(segs, multi=False):
    if not segs:
        return bytes([MULTI_NAME, 0]) if multi else bytes([0])
    if len(segs) == 1 and not multi:
        return seg(segs[0])
    if len(segs) == 2 and not multi:
        return bytes([DUAL_NAME]) + seg(segs[0]) + seg(segs[1])
    return bytes([MULTI_NAME, len(segs)]) + b"".join(seg(s) for s in segs)


def one_segment(name):
    """Whether a NameString is one segment, plain or behind one \\ or one ^:
    the forms of a declaration the driver takes."""
    return len(name) == 4 or (len(name) == 5 and name[0] in (ROOT_CHAR, PARENT_CHAR))


class Table:
    """One table's code, built term by term in byte order."""

    def __init__(self, rng, max_terms):
        self.rng = rng
        self.markers = []  # [(candidate, context)]
        self.objects = dict(PREDEFINED)  # intended path -> kind, as written
        self.uncertain = set()  # paths that a non-literal block may create
        self.recovery = False
        self.via_alias = set()  # Alias paths that stand for a scope
        self.shapes = set()
        self.budget = max_terms

    # Names ------------------------------------------------------------------

    def reference(self, scope, target):
        """A NameString naming the intended path target from scope, in a random form."""
        if any(target[:n] in self.via_alias for n in range(1, len(target))):
            self.shapes.add("path-through-alias")
        r = self.rng.random()
        if r < 0.3 or not target:
            self.shapes.add("path-root")
            return bytes([ROOT_CHAR]) + name_path(list(target), multi=not target)
        if r < 0.55 and target[:-1] == scope:
            return seg(target[-1])
        if r < 0.7 and target[:len(scope)] == scope:
            self.shapes.add("path-relative")
            return name_path(list(target[len(scope):]))
        if r < 0.85 and scope:
            up = self.rng.randint(1, len(scope))
            if target[:len(scope) - up] == scope[:len(scope) - up]:
                self.shapes.add("path-parent")
                return bytes([PARENT_CHAR] * up) + name_path(list(target[len(scope) - up:]))
        if r < 0.9:
            self.shapes.add("path-past-root")
            return bytes([PARENT_CHAR] * (len(scope) + 1)) + name_path(list(target))
        self.shapes.add("path-search")
        return seg(target[-1])

    def new_name(self, scope, kind):
        """(NameString bytes, intended path, whether it is one segment the driver may take) of a new object."""
        rng = self.rng
        if rng.random() < 0.25:
            # a Name (USBC, ...) is always a marker's: usbc() writes those
            taken = [p for p in self.objects if p[:-1] == scope and not (kind in DATA_KINDS and p[-1] == "USBC")]
            if taken:
                name = rng.choice(taken)[-1]
                self.shapes.add("name-taken")
            else:
                name = rng.choice(NAMES[kind])
        else:
            name = rng.choice(NAMES[kind])
        return self.declared_name(scope, name)

    def declared_name(self, scope, name):
        rng = self.rng
        r = rng.random()
        if r < 0.6:
            return seg(name), scope + (name,), True
        if r < 0.7:
            self.shapes.add("path-root")
            return bytes([ROOT_CHAR]) + seg(name), (name,), True
        if r < 0.8:
            self.shapes.add("path-parent")
            path = scope[:-1] + (name,) if scope else ("^",) + (name,)
            if not scope:
                self.shapes.add("path-past-root")
            return bytes([PARENT_CHAR]) + seg(name), path, True
        if r < 0.85 and len(scope) >= 1:
            self.shapes.add("path-parent2")
            path = scope[:-2] + (name,) if len(scope) >= 2 else ("^",) + (name,)
            return bytes([PARENT_CHAR, PARENT_CHAR]) + seg(name), path, False
        into = [p for p, k in self.objects.items() if k in ("Device", "Scope", "ThermalZone")]
        if into:
            parent = rng.choice(into)
            self.shapes.add("path-dual-multi")
            encoded = self.reference(scope, parent + (name,))
            return encoded, parent + (name,), one_segment(encoded)
        return seg(name), scope + (name,), True

    def created(self, path, kind, ctx):
        if path not in self.objects:
            self.objects[path] = kind
        if ctx == "nonliteral":
            self.uncertain.add(path)

    def context_of(self, path, ctx):
        if self.recovery:
            return "recovery"
        if ctx != "certain":
            return ctx
        if any(path[:n] in self.uncertain for n in range(1, len(path) + 1)):
            return "nonliteral"
        return "certain"

    # Data -------------------------------------------------------------------

    def integer(self):
        r = self.rng.random()
        if r < 0.15:
            return bytes([self.rng.choice([ZERO, ONE, ONES])])
        if r < 0.5:
            return bytes([BYTE_PREFIX, self.rng.randrange(256)])
        if r < 0.7:
            return bytes([WORD_PREFIX]) + struct.pack("<H", self.rng.randrange(65536))
        if r < 0.9:
            return bytes([DWORD_PREFIX]) + struct.pack("<I", self.rng.randrange(1 << 32))
        return bytes([QWORD_PREFIX]) + struct.pack("<Q", self.rng.randrange(1 << 64))

    def wrap(self, head, body):
        """An object with a PkgLength: head byte(s), PkgLength, body."""
        r = self.rng.random()
        if r < 0.02:
            self.shapes.add("pkglength-reserved-bits")
            return head + pkg_length(len(body), reserved_bits=True) + body
        if r < 0.1:
            return head + pkg_length(len(body), extra_bytes=1) + body
        return head + pkg_length(len(body)) + body

    def buffer(self):
        data = bytes(self.rng.randrange(256) for _ in range(self.rng.randint(0, 4)))
        return self.wrap(bytes([BUFFER]), bytes([BYTE_PREFIX, len(data)]) + data)

    def usbc(self, scope, ctx):
        """Name (USBC, marker) in one of the forms a declaration takes."""
        name, path, candidate = self.declared_name(scope, "USBC")
        marker = MARKER_BASE + len(self.markers)
        self.markers.append((candidate, self.context_of(path, ctx)))
        self.created(path, "Integer", ctx)
        return bytes([NAME]) + name + bytes([DWORD_PREFIX]) + struct.pack("<I", marker)

    def package(self, scope, ctx):
        elements = []
        for _ in range(self.rng.randint(0, 3)):
            if self.rng.random() < 0.3:
                self.shapes.add("name-in-package")
                elements.append(self.usbc(scope, "package" if ctx == "certain" else ctx))
            else:
                elements.append(self.integer())
        return self.wrap(bytes([PACKAGE]), bytes([len(elements)]) + b"".join(elements))

    def predicate(self):
        """(bytes, whether it is a literal constant) of an If or While."""
        if self.rng.random() < 0.6:
            self.shapes.add("block-literal")
            return self.integer(), True
        self.shapes.add("block-nonliteral")
        choice = self.rng.randrange(4)
        if choice == 0:
            return bytes([LEQUAL, ROOT_CHAR]) + seg("_REV") + bytes([BYTE_PREFIX, 2]), False
        if choice == 1:
            return bytes([LNOT]) + self.integer(), False
        if choice == 2:
            return bytes([EXT, COND_REF_OF, ROOT_CHAR]) + seg("_OSI") + bytes([0]), False
        return bytes([ROOT_CHAR]) + seg("_OSI") + bytes([STRING_PREFIX]) + b"Windows 2015\0", False

    # Terms ------------------------------------------------------------------

    def terms(self, scope, depth, ctx, count):
        out = b""
        for _ in range(count):
            if self.budget <= 0:
                break
            self.budget -= 1
            out += self.term(scope, depth, ctx)
        return out

    def body(self, scope, depth, ctx):
        return self.terms(scope, depth + 1, ctx, self.rng.randint(0, 3))

    def term(self, scope, depth, ctx):
        emitters = [
            (10, self.t_usbc), (6, self.t_name), (4, self.t_method), (2, self.t_mutex), (1, self.t_event),
            (2, self.t_region_field), (1, self.t_buffer_field), (2, self.t_alias), (2, self.t_external),
            (1, self.t_data_region), (1, self.t_call), (1, self.t_cond_ref_of), (1, self.t_store),
            (0.4, self.t_return), (0.3, self.t_index_field),
        ]
        if depth < MAX_DEPTH:
            emitters += [(8, self.t_scope), (7, self.t_device), (2, self.t_other_body), (5, self.t_block)]
        total = sum(w for w, _ in emitters)
        pick = self.rng.uniform(0, total)
        for weight, emitter in emitters:
            pick -= weight
            if pick <= 0:
                return emitter(scope, depth, ctx)
        return emitters[0][1](scope, depth, ctx)

    def t_usbc(self, scope, depth, ctx):
        return self.usbc(scope, ctx)

    def t_name(self, scope, depth, ctx):
        kind = self.rng.choice(["Integer", "Integer", "String", "Buffer", "Package"])
        name, path, _ = self.new_name(scope, kind)
        self.created(path, kind, ctx)
        data = {"Integer": self.integer, "String": lambda: bytes([STRING_PREFIX]) + b"ab\0",
                "Buffer": self.buffer, "Package": lambda: self.package(scope, ctx)}[kind]()
        return bytes([NAME]) + name + data

    def t_method(self, scope, depth, ctx):
        name, path, _ = self.new_name(scope, "Method")
        if path in self.objects and scope:
            # The loader drops a Method whose name is taken, and inside a body
            # it then stays in that body's scope for the terms after it.
            self.shapes.add("recovery-taken-method-in-body")
            self.recovery = True
        args = self.rng.randint(0, 3)
        self.created(path, "Method%d" % args, ctx)
        body = b""
        if self.rng.random() < 0.4:
            body += self.usbc(path, "method" if ctx == "certain" else ctx)
        body += bytes([RETURN]) + self.integer()
        return self.wrap(bytes([METHOD]), name + bytes([args | self.rng.choice([0, 8])]) + body)

    def t_mutex(self, scope, depth, ctx):
        name, path, _ = self.new_name(scope, "Mutex")
        self.created(path, "Mutex", ctx)
        return bytes([EXT, MUTEX]) + name + bytes([self.rng.randrange(16)])

    def t_event(self, scope, depth, ctx):
        name, path, _ = self.new_name(scope, "Event")
        self.created(path, "Event", ctx)
        return bytes([EXT, EVENT]) + name

    def region(self, scope, ctx):
        name, path, _ = self.new_name(scope, "Region")
        self.created(path, "Region", ctx)
        return path, bytes([EXT, OP_REGION]) + name + bytes([0x00, DWORD_PREFIX]) + struct.pack(
            "<I", 0x1000 * self.rng.randint(1, 15)) + bytes([BYTE_PREFIX, 0x10])

    def t_region_field(self, scope, depth, ctx):
        out = b""
        regions = [p for p, k in self.objects.items() if k == "Region"]
        if not regions or self.rng.random() < 0.5:
            path, term = self.region(scope, ctx)
            out += term
            regions = [path]
        region = self.rng.choice(regions)
        units = b""
        for _ in range(self.rng.randint(1, 3)):
            if self.rng.random() < 0.3:
                unit = self.rng.choice(["USBC", "DEV0", "INT0", "MTH0"])
                self.shapes.add("field-unit-maybe-taken")
            else:
                unit = self.rng.choice(NAMES["FieldUnit"])
            self.created(scope + (unit,), "FieldUnit", ctx)
            units += seg(unit) + bytes([self.rng.choice([1, 8, 16])])  # NamedField: its bit count as a PkgLength
        return out + self.wrap(bytes([EXT, FIELD]), self.reference(scope, region) + bytes([0x01]) + units)

    def t_index_field(self, scope, depth, ctx):
        devices = [p for p, k in self.objects.items() if k == "Device"]
        if not devices:
            return b""
        device = self.rng.choice(devices)
        self.shapes.add("recovery-index-field-device")
        self.recovery = True
        ref = self.reference(scope, device)
        return self.wrap(bytes([EXT, INDEX_FIELD]), ref + ref + bytes([0x01]) + seg("IDX0") + bytes([8]))

    def t_buffer_field(self, scope, depth, ctx):
        name, path, _ = self.new_name(scope, "BufferField")
        buffers = [p for p, k in self.objects.items() if k == "Buffer"]
        source = self.reference(scope, self.rng.choice(buffers)) if buffers and self.rng.random() < 0.5 else \
            self.wrap(bytes([BUFFER]), bytes([BYTE_PREFIX, 8]) + bytes(8))
        self.created(path, "BufferField", ctx)
        return bytes([CREATE_DWORD_FIELD]) + source + bytes([ZERO]) + name

    def t_alias(self, scope, depth, ctx):
        existing = [p for p in self.objects if p]
        if self.rng.random() < 0.3 or not existing:
            # a name nothing created yet: the loader makes an untyped node of it
            source = scope + (self.rng.choice([MISSING, "MTH0", "MTH1", "DEV0"]),)
            if source not in self.objects:
                self.shapes.add("alias-unresolved")
        else:
            source = self.rng.choice(existing)
        name, path, _ = self.new_name(scope, "Alias")
        self.created(path, "Alias", ctx)
        if self.objects.get(source) in ("Device", "Scope", "ThermalZone") and path != source:
            # later terms may name the source's children through the alias
            for child, kind in list(self.objects.items()):
                if child[:len(source)] == source and child != source:
                    self.objects.setdefault(path + child[len(source):], kind)
            self.objects[path] = "Device"
            self.via_alias.add(path)
        return bytes([ALIAS]) + self.reference(scope, source) + name

    def t_external(self, scope, depth, ctx):
        kind = self.rng.choice([0, 1, 6, 8, 8])
        pool = {6: "Device", 8: "Method", 1: "Integer"}.get(kind, "External")
        name, path, _ = self.new_name(scope, "External" if self.rng.random() < 0.5 else pool)
        self.created(path, "External", ctx)
        return bytes([EXTERNAL]) + name + bytes([kind, self.rng.randint(0, 2) if kind == 8 else 0])

    def t_data_region(self, scope, depth, ctx):
        name, path, _ = self.new_name(scope, "DataRegion")
        self.created(path, "DataRegion", ctx)
        return bytes([EXT, DATA_REGION]) + name + bytes([STRING_PREFIX]) + b"DSDT\0" + bytes(
            [STRING_PREFIX, 0, STRING_PREFIX, 0])

    def t_call(self, scope, depth, ctx):
        methods = [(p, k) for p, k in self.objects.items() if k.startswith("Method") and p != ("_OSI",)]
        r = self.rng.random()
        if r < 0.05:
            # a call that fails when the loader runs it: the whole load fails
            self.shapes.add("call-fails")
            return bytes([ROOT_CHAR]) + seg("_OSI") + bytes([ZERO])
        if methods and r < 0.7:
            path, kind = self.rng.choice(methods)
            args = int(kind[6:])
            self.shapes.add("call")
        else:
            path, args = scope + (self.rng.choice(NAMES["Method"]),), self.rng.randint(0, 2)
            self.shapes.add("call-forward")
        call = self.reference(scope, path) + b"".join(self.integer() for _ in range(args))
        if self.rng.random() < 0.3:
            self.shapes.add("call-as-operand")
            return bytes([STORE]) + call + bytes([EXT, DEBUG])
        return call

    def t_cond_ref_of(self, scope, depth, ctx):
        self.shapes.add("condrefof-missing")
        r = self.rng.randrange(3)
        name = seg(MISSING) if r == 0 else bytes([ROOT_CHAR, DUAL_NAME]) + seg("_SB_") + seg(MISSING) if r == 1 \
            else bytes([DUAL_NAME]) + seg("_SB_") + seg(MISSING)
        return bytes([EXT, COND_REF_OF]) + name + bytes([0])

    def t_store(self, scope, depth, ctx):
        if self.rng.random() < 0.5:
            return bytes([STORE]) + self.integer() + bytes([EXT, DEBUG])
        # a name that resolves to nothing
        self.shapes.add("unresolved-name")
        if depth > 0:
            self.shapes.add("recovery-unresolved-in-body")
            self.recovery = True
        return bytes([STORE]) + seg(MISSING) + bytes([EXT, DEBUG])

    def t_return(self, scope, depth, ctx):
        self.shapes.add("return")
        return bytes([RETURN]) + self.integer()

    def t_scope(self, scope, depth, ctx):
        r = self.rng.random()
        if r < 0.6:
            target = self.rng.choice(list(self.objects))
            self.shapes.add("scope-of-" + self.objects[target])
            name = self.reference(scope, target)
        elif r < 0.8:
            target = scope + (self.rng.choice(NAMES["Device"]),)
            if target not in self.objects:
                self.shapes.add("scope-forward")
            name = self.reference(scope, target)
        elif r < 0.83:
            self.shapes.add("scope-multi-zero")
            target, name = scope, bytes([MULTI_NAME, 0])
        else:
            target = ()
            name = bytes([ROOT_CHAR, 0])
        term = self.wrap(bytes([SCOPE]), name + self.body(target, depth, ctx))
        kind = self.objects.get(target, "")
        if kind.startswith(NOT_OPENED) or target in self.via_alias:
            # The loader skips the body of a Scope of such an object, and then
            # stays in that object's scope for the terms after it.
            self.shapes.add("recovery-scope-not-opened")
            self.recovery = True
        return term

    def t_device(self, scope, depth, ctx):
        name, path, _ = self.new_name(scope, "Device")
        if path not in self.objects and path[:-1] and path[:-1] not in self.objects:
            self.shapes.add("device-missing-parent")
        self.created(path, "Device", ctx)
        return self.wrap(bytes([EXT, DEVICE]), name + self.body(path, depth, ctx))

    def t_other_body(self, scope, depth, ctx):
        kind = self.rng.choice(["Processor", "PowerResource", "ThermalZone"])
        name, path, _ = self.new_name(scope, kind)
        self.created(path, kind, ctx)
        head = {"Processor": bytes([EXT, PROCESSOR]), "PowerResource": bytes([EXT, POWER_RES]),
                "ThermalZone": bytes([EXT, THERMAL_ZONE])}[kind]
        fixed = {"Processor": bytes([self.rng.randrange(4)]) + struct.pack("<I", 0x410) + bytes([6]),
                 "PowerResource": bytes([0]) + struct.pack("<H", 0), "ThermalZone": b""}[kind]
        return self.wrap(head, name + fixed + self.body(path, depth, ctx))

    def t_block(self, scope, depth, ctx):
        pred, literal = self.predicate()
        inner = ctx if literal or ctx != "certain" else "nonliteral"
        if self.rng.random() < 0.2:
            self.shapes.add("while")
            body = self.body(scope, depth, inner)
            return self.wrap(bytes([WHILE]), pred + body + bytes([BREAK]))
        out = self.wrap(bytes([IF]), pred + self.body(scope, depth, inner))
        if self.rng.random() < 0.4:
            self.shapes.add("else")
            out += self.wrap(bytes([ELSE]), self.body(scope, depth, inner))
        return out


def dsdt(code):
    """The whole table: a revision-2 DSDT header with a balanced checksum, then code."""
    header = bytearray(struct.pack("<4sIBB6s8sI4sI", b"DSDT", HEADER_SIZE + len(code), 2, 0, b"DIFFGN",
                                   b"DIFFTEST", 1, b"INTL", 0x20200925))
    table = header + code
    table[9] = -sum(table) & 0xFF
    return bytes(table)


def generate(seed, index):
    """(table bytes, {"markers": [[candidate, context]...], "shapes": [...]}) of table index of seed."""
    rng = random.Random("%d/%d" % (seed, index))
    table = Table(rng, max_terms=rng.randint(2, 14))
    code = table.terms(ROOT, 0, "certain", rng.randint(2, 8))
    return dsdt(code), {"markers": [list(m) for m in table.markers], "shapes": sorted(table.shapes)}
