namespace tarn::helper {
const char *helperVersion() {
    return "0.9.0";
}
} // namespace tarn::helper
