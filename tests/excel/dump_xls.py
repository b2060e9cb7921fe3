"""Prints a workbook as xlrd reads it, one line per sheet and per cell.

  S <tab> sheet name <tab> rows <tab> columns
  C <tab> sheet index <tab> row <tab> column <tab> type <tab> value

type is text, number, date, empty or other; a date is printed as
YYYY-MM-DD HH:MM:SS with the cell's number format after another tab, a
number with repr(), text as is with tab, newline and backslash escaped.
Whatever xlrd logs while opening the file (its warnings) goes to standard
error: nothing there for a clean file.
"""
import io
import sys

import xlrd

TYPES = {xlrd.XL_CELL_TEXT: "text", xlrd.XL_CELL_NUMBER: "number",
         xlrd.XL_CELL_DATE: "date", xlrd.XL_CELL_EMPTY: "empty"}


def escape(text):
    return text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")


def main(path):
    log = io.StringIO()
    book = xlrd.open_workbook(path, formatting_info=True, logfile=log)
    sys.stderr.write(log.getvalue())
    out = []
    for s, sheet in enumerate(book.sheets()):
        out.append("S\t%s\t%d\t%d" % (sheet.name, sheet.nrows, sheet.ncols))
        for r in range(sheet.nrows):
            for c in range(sheet.ncols):
                cell = sheet.cell(r, c)
                kind = TYPES.get(cell.ctype, "other")
                if kind == "date":
                    t = xlrd.xldate_as_tuple(cell.value, book.datemode)
                    fmt = book.format_map[book.xf_list[cell.xf_index].format_key].format_str
                    value = "%04d-%02d-%02d %02d:%02d:%02d\t%s" % (t + (fmt,))
                elif kind == "number":
                    value = repr(cell.value)
                else:
                    value = escape(str(cell.value))
                out.append("C\t%d\t%d\t%d\t%s\t%s" % (s, r, c, kind, value))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
