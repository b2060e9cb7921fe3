#include "excel/bulk.h"
#include "excel/examine.h"

#include "excel/atomic_save.h"
#include "excel/cell_value.h"
#include "excel/compound_file.h"
#include "excel/target_file.h"

#include <cerrno>

// Interim forms over the current layout.
int ExcelAppendMany(const char* path, const std::vector<std::string>& readings, std::time_t when)
{
    Workbook book;
    Target target = ChooseTarget(path, &book);
    if (target.path != path)
        return target.error ? target.error : EEXIST;
    for (const std::string& r : readings)
        book.AddReading(ExcelLocalDateTime(when), r.c_str());
    biff::Bytes file;
    if (!WrapInCompoundFile(book.Stream(), &file))
        return ENOMEM;
    return SaveAtomically(path, file);
}

WorkbookKind ExamineWorkbookFile(const char* path)
{
    Workbook book;
    Target target = ChooseTarget(path, &book);
    if (target.path.empty())
        return WorkbookKind::Unreachable;
    if (target.path != path)
        return WorkbookKind::Foreign;
    return target.fresh ? WorkbookKind::Absent : WorkbookKind::Own;
}
