#pragma once
// The compound document (OLE2 structured storage) around the Workbook
// stream, written and read with libgsf.
#include "excel/biff_records.h"


// The bytes of a compound document holding one stream, "Workbook".
bool WrapInCompoundFile(const biff::Bytes& workbook, biff::Bytes* file);

// The "Workbook" stream of the compound document in file; false when it is
// no compound document with such a stream. Says nothing on standard error.
bool ReadWorkbookStream(const biff::Bytes& file, biff::Bytes* workbook);
