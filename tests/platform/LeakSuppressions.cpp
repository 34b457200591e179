// The platform tests' leak check. Fontconfig keeps its process-wide caches until exit; that is
// not ours to free.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}
