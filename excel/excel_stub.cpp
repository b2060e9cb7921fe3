#include "excel/excel.h"

// Placeholder until the workbook writer lands.
int ExcelOpen(const char*) { return 0; }
int ExcelWrite(const char*) { return 0; }
