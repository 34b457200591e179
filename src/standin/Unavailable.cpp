// Stands in for a system program that this system does not have: it says so where the agent
// reads it (the run's output) and fails, so nothing looks as if it had run.

#include <cstdio>

int main() {
#ifdef TARN_STANDIN_SHORTCUTS
    const char *text = "Kurzbefehle gibt es auf diesem System nicht — shortcuts kann hier keinen "
                       "Kurzbefehl ausführen. Nichts ausgeführt.\n";
#else
    const char *text = "AppleScript gibt es auf diesem System nicht — osascript kann hier kein "
                       "Skript ausführen. Nichts ausgeführt.\n";
#endif
    std::fputs(text, stdout);
    return 1;
}
