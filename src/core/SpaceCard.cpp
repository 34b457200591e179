/*
 * Builds the signature and German texts of the card that asks for an app to be brought over from
 * another Space, and holds the conditions for showing it. The functions keep no state and work
 * from their arguments alone.
 */
#include "core/SpaceCard.h"

#include "core/Digest.h"

namespace tarn::core {

// The fixed order is prefix, bundle, pid, step. Any change to one of them gives a different
// signature, so both sides of a comparison must build it here.
std::string SpaceCard::signature(std::string_view bundle, std::int32_t pid, std::string_view step) {
    std::string s = "space|";
    s += signatureField(bundle);
    s += '|';
    s += std::to_string(pid);
    s += '|';
    s += signatureField(step);
    return s;
}

std::string SpaceCard::visibleStep(std::string_view step) {
    return "visible|" + std::string(step);
}

// An unknown answer (nullopt) counts as no, so the card is not offered on a guess.
bool SpaceCard::isElsewhere(std::optional<bool> onlyElsewhere, bool hidden, bool minimizedListed) {
    return onlyElsewhere.value_or(false) && !hidden && !minimizedListed;
}

// A prior carried along outweighs another confirmation, but nothing outweighs serverShows being
// false.
bool SpaceCard::mayAsk(bool serverShows, bool otherConfirmed, bool carriesPrior) {
    return serverShows && (carriesPrior || !otherConfirmed);
}

std::string SpaceCard::title(std::string_view app) {
    return std::string(app) +
           " liegt auf einem anderen Schreibtisch — hol es kurz auf deinen, dann mache ich weiter";
}

std::string SpaceCard::detail(std::string_view app) {
    return "Tarnd wechselt nie selbst den Schreibtisch. Hol " + std::string(app) +
           " auf deinen Schreibtisch (z. B. im Dock anklicken) und bestätige dann („Ist da“) — "
           "Tarnd wartet bis zu " +
           std::to_string(2) + " Minuten, bis es da ist, und macht weiter.";
}

std::string SpaceCard::hint(std::string_view app) {
    std::string a(app);
    return a +
           " liegt nur auf einem anderen Schreibtisch und zeigt Tarnd dort keinen Inhalt. Ruf "
           "open_app {app: \"" +
           a + "\"} auf — Tarnd bittet deinen Menschen per Karte, " + a +
           " kurz auf seinen Schreibtisch zu holen (Tarnd wechselt nie selbst den Schreibtisch).";
}

} // namespace tarn::core
