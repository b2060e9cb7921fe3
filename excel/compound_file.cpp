#include "excel/compound_file.h"

#include <gsf/gsf.h>

#include <mutex>

namespace {

void Silence(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

void InitOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        gsf_init();
        // libgsf complains on standard error about damaged files (assertion
        // "block < ole->info->max_block" for a cut-short one); here a damaged
        // file is an expected answer, and the caller says the one line.
        for (const char* domain : {"libgsf", "libgsf:msole"})
            g_log_set_handler(domain, GLogLevelFlags(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                              Silence, nullptr);
    });
}

} // namespace

bool WrapInCompoundFile(const biff::Bytes& workbook, biff::Bytes* file)
{
    InitOnce();
    GsfOutput* memory = gsf_output_memory_new();
    GsfOutfile* document = gsf_outfile_msole_new(memory);
    bool ok = false;
    if (document) {
        GsfOutput* stream = gsf_outfile_new_child(document, "Workbook", FALSE);
        ok = stream && gsf_output_write(stream, workbook.size(), workbook.data());
        if (stream) {
            ok = gsf_output_close(stream) && ok;
            g_object_unref(stream);
        }
        ok = gsf_output_close(GSF_OUTPUT(document)) && ok;
        g_object_unref(document);
    }
    if (ok) {
        const guint8* bytes = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(memory));
        file->assign(bytes, bytes + gsf_output_size(memory));
    }
    // Closing the document closed the memory output too; its bytes stay
    // until the last reference goes.
    g_object_unref(memory);
    return ok;
}

bool ReadWorkbookStream(const biff::Bytes& file, biff::Bytes* workbook)
{
    InitOnce();
    GError* error = nullptr;
    GsfInput* input = gsf_input_memory_new(file.data(), gsf_off_t(file.size()), FALSE);
    if (!input)
        return false;
    GsfInfile* document = gsf_infile_msole_new(input, &error);
    g_clear_error(&error);
    g_object_unref(input);
    if (!document)
        return false;

    bool ok = false;
    GsfInput* stream = gsf_infile_child_by_name(document, "Workbook");
    if (stream) {
        gsf_off_t size = gsf_input_size(stream);
        workbook->resize(size_t(size));
        ok = size == 0 || gsf_input_read(stream, size_t(size), workbook->data()) != nullptr;
        g_object_unref(stream);
    }
    g_object_unref(document);
    return ok;
}
