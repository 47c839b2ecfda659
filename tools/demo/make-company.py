#!/usr/bin/env python3
"""Creates the databases of a demo company for the receivable-ledger rebuild.

Writes <data>/<main>.db (the main database, from schema/system.sql) and
<data>/<company>.db (the company database, from schema/erp.sql), seeded with
customers, suppliers, document types and about --documents source documents of
every kind the rebuild reads: sales invoices, other receivables, advance
receipts, receipts with their lines, refunds (some without lines), offset
documents settling receivables against payables, bad-debt losses and
exchange-rate adjustments. About one document in ten is not posted.

The shape follows real companies: a few customers hold most documents; receipts
carry a bank or cash line (kind 1) and now and then a kind-9 line, neither of
which settles a document; their other lines settle invoices, often only part of
one, and a few popular invoices are settled by many lines; some invoices have a
document type with trailing blanks, and lines name it with or without them;
offset documents and exchange adjustments have many lines. The ledger was
rebuilt before: every posted document already has its movement row and its
write-off rows, as an earlier full run left them, besides older movement rows
and write-offs of the jobs RQX24 and RQX31 that the rebuild keeps.

The same generator feeds `make demo` (a few hundred documents) and the
benchmark (hundreds of thousands). Rows are generated and inserted in batches,
so memory stays flat whatever the size.

With --production-shaped the company database stores its amounts as a server
of production does: the amount columns of the documents and of the ledger are
declared DECIMAL(18,2), the exchange rates DECIMAL(18,6), and triggers round
every value written to them, on insert and on update, to that scale (half away
from zero). The rebuild learns the scale from the declared types. With
--schema-only the databases are created empty, for tests that seed their own
rows.
"""
import argparse
import os
import random
import re
import sqlite3

AUDIT = ("DEMO", "DS", "ADMIN", "20240101")  # COMPANY, CREATOR, USR_GROUP, CREATE_DATE

DOC_TYPES = [  # MQ001, MQ002, MQ003
    ("61", "销售发票", "61"),
    ("6A", "特殊销售发票", "6A"),
    ("62", "其他应收单", "62"),
    ("6C", "预收款单", "6C"),
    ("63", "收款单", "63"),
    ("6D", "退款单", "6D"),
    ("6F", "坏账损失单", "6F"),
    ("6G", "汇率调整单", "6G"),
]


# The exchange-rate columns; every other REAL column of the schema is an amount.
RATE_COLUMNS = {"TA010", "TA058", "TI008", "TK008", "TL014", "TN006", "LD009", "LB008", "LC009"}
AMOUNT_SCALE, RATE_SCALE = 2, 6


def production_shaped(ddl):
    """The company schema with fixed-scale amounts: the declared types and the triggers that round."""
    scales = {}  # table -> [(column, scale)]
    table = None
    lines = []
    for line in ddl.splitlines():
        created = re.match(r"\s*CREATE TABLE (\w+)", line)
        if created:
            table = created.group(1)
        column = re.match(r"(\s+)(\w+)(\s+)REAL\b", line)
        if table and column:
            scale = RATE_SCALE if column.group(2) in RATE_COLUMNS else AMOUNT_SCALE
            scales.setdefault(table, []).append((column.group(2), scale))
            line = line.replace("REAL", "DECIMAL(18,%d)" % scale, 1)
        lines.append(line)
    shaped = "\n".join(lines) + "\n"
    for name, columns in scales.items():
        rounded = ", ".join("%s=round(%s*%d)/%d.0" % (c, c, 10 ** k, 10 ** k) for c, k in columns)
        for event in ("INSERT", "UPDATE"):
            shaped += ("CREATE TRIGGER %s_SCALE_%s AFTER %s ON %s BEGIN UPDATE %s SET %s WHERE rowid=NEW.rowid; "
                       "END;\n" % (name, event, event, name, name, rounded))
    return shaped


def months(first, count):
    year, month = divmod(first, 100)
    for _ in range(count):
        yield year * 100 + month
        month += 1
        if month > 12:
            year, month = year + 1, 1


class Company:
    def __init__(self, db, rng, first_month, month_count, customers):
        self.db = db
        self.rng = rng
        self.months = list(months(first_month, month_count))
        self.customers = customers
        self.invoices = []  # (type, number, customer) of some invoices, for settling lines
        self.popular = []  # a few invoices that many receipt lines settle
        self.pending = {}
        self.counters = {}

    def number(self, prefix):
        self.counters[prefix] = self.counters.get(prefix, 0) + 1
        return "%s%07d" % (prefix, self.counters[prefix])

    def date(self):
        month = self.rng.choice(self.months)
        return "%06d%02d" % (month, self.rng.randint(1, 28))

    def customer(self):
        # A few customers hold most of the documents.
        return self.customers[int(len(self.customers) * self.rng.random() ** 3)]

    def posted(self):
        return "Y" if self.rng.random() < 0.9 else "N"

    def amount(self):
        return round(self.rng.uniform(100, 50000), 2)

    def rate(self, currency):
        return 1.0 if currency == "RMB" else round(self.rng.uniform(6.5, 7.4), 4)

    def currency(self):
        return "RMB" if self.rng.random() < 0.8 else "USD"

    def add(self, table, row):
        rows = self.pending.setdefault(table, [])
        rows.append(row)
        if len(rows) >= 5000:
            self.flush(table)
        return row

    def flush(self, table=None):
        for name in [table] if table else list(self.pending):
            rows = self.pending.get(name)
            if not rows:
                continue
            # Rows of one table may fill different columns: one statement per set of columns, in order.
            start = 0
            while start < len(rows):
                keys = tuple(rows[start].keys())
                end = start
                while end < len(rows) and tuple(rows[end].keys()) == keys:
                    end += 1
                columns = list(keys) + ["COMPANY", "CREATOR", "USR_GROUP", "CREATE_DATE", "FLAG"]
                sql = "INSERT INTO %s (%s) VALUES (%s)" % (name, ",".join(columns), ",".join("?" * len(columns)))
                self.db.executemany(sql, [tuple(r.values()) + AUDIT + (1,) for r in rows[start:end]])
                start = end
            rows.clear()

    # -- source documents ---------------------------------------------------

    def invoice(self):
        draw = self.rng.random()
        doc_type = "6A" if draw < 0.1 else ("61  " if draw < 0.15 else "61")
        number, customer, currency = self.number("SI"), self.customer(), self.currency()
        rate, amount = self.rate(currency), self.amount()
        tax = round(amount * 0.13, 2)
        settled = self.rng.random() < 0.15
        date = self.date()
        # TA038, the invoice's ledger date, dates its write-off row (LC029).
        row = self.add("ACRTA", dict(
            TA001=doc_type, TA002=number, TA003=date, TA004=customer, TA005="1122", TA009=currency,
            TA010=rate, TA015="1", TA022="", TA025=self.posted(), TA029=amount, TA030=tax, TA038=date,
            TA041=round(amount * rate, 2), TA042=round(tax * rate, 2), TA058=0.0, TA059=0.0, TA070="01",
            TA079="1" if self.rng.random() < 0.95 else "2", TA083="Y" if settled else "N",
            TA085="6C" if settled else "", TA086=self.number("AR") if settled else "",
            TA089="", TA093="", TA100="", TA102=""))
        if row["TA025"] == "Y":
            self.rebuilt_movement("1" if doc_type != "6A" else "0", doc_type, number, date, customer, currency,
                                  rate, amount)
        if len(self.popular) < 20 and self.rng.random() < 0.01:
            self.popular.append((doc_type, number, customer))
        if len(self.invoices) < 5000 or self.rng.random() < 0.01:
            self.invoices.append((doc_type, number, customer))
            if len(self.invoices) > 5000:
                self.invoices.pop(0)
        return doc_type, number, customer

    def other_receivable(self):
        currency = self.currency()
        rate, amount = self.rate(currency), self.amount()
        self.add("ACRTI", dict(
            TI001="62", TI002=self.number("OR"), TI003=self.date(), TI004=self.customer(),
            TI005="1221", TI006="02", TI007=currency, TI008=rate, TI012="", TI013=self.posted(),
            TI015=amount, TI016=round(amount * rate, 2), TI019="", TI029="",
            TI031="1" if self.rng.random() < 0.9 else "2", TI040=""))

    def receipt_family(self, doc_type, offset=False, lines=None):
        number, currency = self.number("RC" if doc_type == "63" else "R" + doc_type[1]), self.currency()
        customer = self.customer()
        rate, amount = self.rate(currency), self.amount()
        header = self.add("ACRTK", dict(
            TK001=doc_type, TK002=number, TK003=self.date(), TK004=customer, TK005="1002", TK006="01",
            TK007=currency, TK008=rate, TK009="", TK010="", TK014="", TK017="", TK018="", TK019="",
            TK020=self.posted(), TK022="", TK023="", TK025=("OF" + number[-6:]) if offset else "",
            TK029="", TK030="", TK032=amount, TK033=round(amount * rate, 2), TK034=amount,
            TK035=round(amount * rate, 2), TK036=0.0, TK037=amount, TK038=round(amount * rate, 2),
            TK040="1" if offset else "", TK049=0.0, TK050=0.0))
        if offset and self.rng.random() < 0.5:
            # payable rows an earlier run wrote for this offset document
            date = self.date()
            self.add("ACPLB", dict(
                LB001="3", LB002=doc_type, LB003=number, LB004=date, LB005="S00001", LB006="", LB007=currency,
                LB008=rate, LB009=doc_type, LB010=number, LB011=-1, LB012="", LB013=amount, LB014=amount,
                LB017=0.0, LB018=0.0, LB019=0.0, LB020=date, LB021="", LB022="", LB023="", LB024="",
                LB025="2202", LB026="01", LB027="", LB028=""))
            self.add("ACPLC", dict(
                LC001="1", LC002="%s-%s" % (doc_type, number), LC003="71", LC004="P" + number, LC005="0001",
                LC006="S00001", LC007=date, LC008=currency, LC009=rate, LC010="2202", LC011="01", LC012="",
                LC013=amount, LC014=amount, LC015=amount, LC016=amount, LC029=date))
        rebuilt = header["TK020"] == "Y"
        if rebuilt:
            self.rebuilt_movement("3" if doc_type == "63" else ("4" if doc_type == "6C" else "5"), doc_type, number,
                                  header["TK003"], customer, currency, rate, -amount)
            self.rebuilt_write_off(doc_type, number, doc_type, number, "", customer, header["TK003"], currency,
                                   rate, 0.0)
        line_kinds = lines if lines is not None else [self.rng.choice("1124") for _ in range(self.rng.randint(1, 3))]
        for index, kind in enumerate(line_kinds, start=1):
            settled = self.settled_document(kind, customer)
            part = round(amount / len(line_kinds) * (self.rng.uniform(0.2, 1.0) if kind == "2" else 1.0), 2)
            # A bank or cash line rarely carries a settled amount.
            settled_part = 0.0 if kind == "1" and self.rng.random() < 0.9 else part
            self.add("ACRTL", dict(
                TL001=doc_type, TL002=number, TL003="%04d" % index, TL004=kind,
                TL005=settled[0], TL006=settled[1], TL007="0001" if settled[1] else "", TL008="", TL011="1122",
                TL012="01", TL013=currency, TL014=rate, TL015="", TL017=part, TL018=round(part * rate, 2),
                TL019=settled_part, TL020=round(settled_part * rate, 2), TL021=0.0, TL022=0.0, TL023="", TL024="", TL035=0.0,
                TL036=0.0))
            # Lines that settle no document were written off by hand before: no row of theirs is left.
            if rebuilt and (settled[1] or kind == "9"):
                own = kind == "9"
                self.rebuilt_write_off(doc_type, number, doc_type if own else settled[0],
                                       number if own else settled[1], "%04d" % index if own else "0001" if settled[1]
                                       else "", customer, header["TK003"], currency, rate, part)
        return doc_type, number, customer

    def settled_document(self, kind, customer):
        """The document a receipt line of this kind settles: none for bank and cash lines (kind 1) and
        kind-9 lines, else an invoice, now and then a popular one, named with or without the blanks
        that end its document type."""
        if kind in "19" or not self.invoices:
            return "", ""
        doc_type, number, _ = self.rng.choice(self.popular if self.popular and self.rng.random() < 0.05
                                              else self.invoices)
        if doc_type != doc_type.rstrip() and self.rng.random() < 0.5:
            doc_type = doc_type.rstrip()
        return doc_type, number

    # -- the ledger an earlier full run left --------------------------------------

    def rebuilt_movement(self, kind, doc_type, number, date, customer, currency, rate, amount):
        self.add("ACRLB", dict(
            LB001=kind, LB002=doc_type, LB003=number, LB004=date, LB005=customer, LB006="", LB007=currency,
            LB008=rate, LB009=doc_type, LB010=number, LB011=1 if amount >= 0 else -1, LB012="", LB013=amount,
            LB014=round(amount * rate, 2), LB017=0.0, LB018=0.0, LB019=0.0, LB020=date, LB021="", LB022="N",
            LB023="N", LB024="", LB025="1122", LB026="01", LB033=""))

    def rebuilt_write_off(self, doc_type, number, settled_type, settled_number, line, customer, date, currency, rate,
                          amount):
        self.add("ACRLC", dict(
            LC001="6", LC002="%s-%s" % (doc_type.strip(), number), LC003=settled_type, LC004=settled_number,
            LC005=line, LC006=customer, LC007=date, LC008=currency, LC009=rate, LC010="1122", LC011="01", LC012="",
            LC013=amount, LC014=amount, LC015=amount, LC016=round(amount * rate, 2), LC020="", LC021="",
            LC022="", LC023="", LC024="", LC028="3", LC029=date, LC030="", LC031="N", LC034="", LC035=""))

    def bad_debt(self):
        currency = self.currency()
        rate, amount = self.rate(currency), self.amount()
        settled = self.rng.choice(self.invoices) if self.invoices else ("61", "", self.customers[0])
        self.add("ACRTN", dict(
            TN001="6F", TN002=self.number("BD"), TN003=self.date(), TN004="1" if self.rng.random() < 0.2 else "",
            TN005=currency, TN006=rate, TN007=amount, TN008=round(amount * rate, 2), TN009=settled[2],
            TN010="6602", TN011="01", TN014=settled[0], TN015=settled[1], TN016="", TN017="",
            TN019=self.posted(), TN030=""))

    def adjustment(self, receipts):
        number = self.number("EX")
        self.add("ACRLD", dict(LD001="6G", LD002=number, LD003=self.date(), LD004="USD",
                               LD009=round(self.rng.uniform(6.5, 7.4), 4), LD010="", LD012=self.posted()))
        targets = []
        for _ in range(self.rng.choice((1, 1, 2, 3, 8))):
            if self.invoices:
                targets.append(self.rng.choice(self.invoices))
        if receipts:
            targets.append(self.rng.choice(receipts))
        for index, (doc_type, doc_number, customer) in enumerate(targets, start=1):
            self.add("ACRLE", dict(LE001="6G", LE002=number, LE003="%04d" % index, LE004="1", LE005=customer,
                                   LE006=doc_type, LE007=doc_number, LE014=round(self.rng.uniform(-500, 500), 2),
                                   LE016="", LE023=""))

    # -- ledger rows that exist before the run --------------------------------

    def ledger_rows(self, start_month, count):
        for index in range(count):
            month = self.rng.choice(self.months)
            date = "%06d%02d" % (month, self.rng.randint(1, 28))
            customer = self.customer()
            amount = self.amount()
            self.add("ACRLB", dict(
                LB001=self.rng.choice("1234"), LB002="61", LB003="OLD%06d" % index, LB004=date, LB005=customer,
                LB006="", LB007="RMB", LB008=1.0, LB009="61", LB010="OLD%06d" % index, LB011=1, LB012="",
                LB013=amount, LB014=amount, LB017=0.0, LB018=0.0, LB019=0.0, LB020=date, LB021="", LB022="",
                LB023="", LB024="", LB025="1122", LB026="01", LB033=""))
            if index % 4 == 0:
                job = ("RQX24", "RQX31", "6C")[index % 3]
                self.add("ACRLC", dict(
                    LC001="1", LC002="%s-%06d" % (job, index), LC003="61", LC004="OLD%06d" % index,
                    LC005="0001", LC006=customer, LC007=date, LC008="RMB", LC009=1.0, LC010="1122", LC011="01",
                    LC012="", LC015=round(amount / 2, 2), LC016=round(amount / 2, 2), LC020="", LC021="",
                    LC022="", LC023="", LC024="", LC028="", LC029=date, LC030="", LC031="", LC034="", LC035=""))


def create(schema_dir, data_dir, main_name, company_name, documents, first_month, month_count, seed,
           shaped=False, schema_only=False):
    os.makedirs(data_dir, exist_ok=True)
    for name, schema in ((main_name, "system.sql"), (company_name, "erp.sql")):
        path = os.path.join(data_dir, name + ".db")
        if os.path.exists(path):
            os.remove(path)
        with sqlite3.connect(path) as db, open(os.path.join(schema_dir, schema), encoding="utf-8") as ddl:
            text = ddl.read()
            db.executescript(production_shaped(text) if shaped and schema == "erp.sql" else text)
    if schema_only:
        return

    rng = random.Random(seed)
    customer_count = max(8, documents // 40)
    customers = ["C%05d" % i for i in range(1, customer_count + 1)]
    db = sqlite3.connect(os.path.join(data_dir, company_name + ".db"))
    db.execute("PRAGMA journal_mode=OFF")
    db.execute("PRAGMA synchronous=OFF")
    company = Company(db, rng, first_month, month_count, customers)
    for code in customers:
        company.add("COPMA", dict(MA001=code, MA002="客户" + code[1:]))
    for index, code in enumerate(customers[::5]):
        supplier = "S%05d" % (index + 1)
        company.add("PURMA", dict(MA001=supplier, MA002="供应商" + supplier[1:]))
        company.add("ACRMB", dict(MB001=code, MB002=supplier))
    for doc_type, name, nature in DOC_TYPES:
        company.add("CMSMQ", dict(MQ001=doc_type, MQ002=name, MQ003=nature, MQ055="Y"))
    company.add("ADMMF", dict(MF001="DS", MF002="演示用户", MF004="ADMIN"))
    company.add("CMSMA", dict(MA027="%06d" % company.months[-1], MA060="N"))

    receipts = []
    for index in range(documents):
        draw = rng.random()
        if draw < 0.40:
            company.invoice()
        elif draw < 0.58:
            company.other_receivable()
        elif draw < 0.66:
            company.receipt_family("6C", lines=[])
        elif draw < 0.78:
            # A bank or cash line, sometimes a kind-9 line, and lines settling invoices.
            lines = (["1"] if rng.random() < 0.85 else []) + (["9"] if rng.random() < 0.1 else []) + \
                ["2"] * rng.choice((0, 1, 1, 1, 2, 3)) + (["4"] if rng.random() < 0.1 else [])
            document = company.receipt_family("63", lines=lines)
            if len(receipts) < 2000:
                receipts.append(document)
        elif draw < 0.83:
            company.receipt_family("6D", lines=[] if rng.random() < 0.3 else ["1"])
        elif draw < 0.86:
            extra = rng.choice((0, 0, 1, 2, 6, 12))
            company.receipt_family("63", offset=True, lines=["1", "6"] + [rng.choice("2267") for _ in range(extra)])
        elif draw < 0.93:
            company.bad_debt()
        else:
            company.adjustment(receipts)
    company.ledger_rows(first_month, max(20, documents // 10))
    company.flush()
    db.commit()
    db.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--schema-dir", default=os.path.join(here, "..", "..", "schema"))
    parser.add_argument("--data-dir", required=True)
    parser.add_argument("--main", default="VELMORA", help="name of the main database")
    parser.add_argument("--company", default="DEMO", help="name of the company database")
    parser.add_argument("--documents", type=int, default=300)
    parser.add_argument("--first-month", type=int, default=202301)
    parser.add_argument("--months", type=int, default=24)
    parser.add_argument("--seed", type=int, default=40)
    parser.add_argument("--production-shaped", action="store_true",
                        help="amounts stored with a fixed scale, rounded by the database")
    parser.add_argument("--schema-only", action="store_true", help="create the databases without rows")
    args = parser.parse_args()
    create(args.schema_dir, args.data_dir, args.main, args.company, args.documents, args.first_month,
           args.months, args.seed, args.production_shaped, args.schema_only)


if __name__ == "__main__":
    main()
