// The built-in desktop: a German-language Mac with a text editor, a browser with a web form, a
// mail app whose sent box keeps what „Senden“ sent, a terminal whose prompt takes typing, a file
// manager, a second Space with one window, and the Dock. Every app with a text field has one
// focused, as a real app does, so typing after open_app lands somewhere. Each app's
// menu bar starts as a real one does: the Apple menu, then the app's own menu.

#include "platform/sim/SimDesktop.h"

namespace tarn::platform::sim {

// Hands out the scene as JSON text, not as built objects. Its geometry has to fit together: the
// visible area starts at y 33 and is 880 high, so it ends at 913, where the Dock's bar begins, and
// 913 + 69 gives the screen's height of 982. The pids 101 to 106 and the window ids 2001 to 2006
// are each used once. Window 2006 lies on Space 2 while the scene starts on Space 1, so activating
// its app switches the Space. The calculator is installed but not among the running apps.
std::string_view SimDesktop::builtInScene() {
    // The raw literal hands backslashes on untouched, so the \n in a value is decoded by the JSON
    // parser and not by C++. Effects find elements by their "id", and Model::runEffect skips an id
    // it does not know, so a misspelt one does nothing. In Mail, "mail.new" opens the sheet
    // "mail.compose", which starts closed. "mail.send" first moves the field texts to "mail.sent",
    // where "x" and "y" become the line "x — y", and then closes the sheet. Being "frontOnly", it
    // does nothing but log a refusal while another app is in front.
    static const char *scene = R"JSON({
  "screens": [{"id": 1, "frame": [0, 0, 1512, 982], "visible": [0, 33, 1512, 880]}],
  "dock": {"pid": 50, "orientation": "bottom", "bars": [[400, 913, 712, 69]]},
  "currentSpace": 1,
  "pointer": [756, 491],
  "layout": "com.apple.keylayout.German",
  "helper": {"pid": 900, "parentPid": 899, "trusted": true, "screenRecording": true, "locked": false},
  "apps": [
    {"pid": 101, "name": "TextEdit", "bundleId": "com.apple.TextEdit", "path": "/System/Applications/TextEdit.app",
     "active": true, "launchDate": 1765000000.5, "executables": ["TextEdit"], "info": {"CFBundleExecutable": "TextEdit"},
     "args": ["/System/Applications/TextEdit.app/Contents/MacOS/TextEdit"],
     "windows": [{"id": 2001, "space": 1, "frame": [100, 80, 800, 600],
       "ax": {"id": "textedit.window", "role": "AXWindow", "subrole": "AXStandardWindow", "title": "Einkaufsliste.txt", "children": [
         {"id": "textedit.text", "role": "AXTextArea", "value": "Milch\nBrot\n", "focused": true, "frame": [110, 120, 780, 540]},
         {"id": "textedit.close", "role": "AXButton", "subrole": "AXCloseButton", "frame": [108, 88, 12, 12]}]}}],
     "menuBar": {"role": "AXMenuBar", "children": [
       {"role": "AXMenuBarItem", "title": "Apple"},
       {"role": "AXMenuBarItem", "title": "TextEdit", "children": [{"role": "AXMenu", "children": [
         {"role": "AXMenuItem", "title": "Über TextEdit"}]}]},
       {"role": "AXMenuBarItem", "title": "Ablage", "children": [{"role": "AXMenu", "children": [
         {"id": "textedit.menu.save", "role": "AXMenuItem", "title": "Sichern", "attrs": {"AXMenuItemCmdChar": "S", "AXMenuItemCmdModifiers": 0},
          "onPress": {"set": {"textedit.window": {"title": "Einkaufsliste.txt — gesichert"}}}}]}]}]}},
    {"pid": 102, "name": "Safari", "bundleId": "com.apple.Safari", "path": "/Applications/Safari.app",
     "launchDate": 1765000001.0, "executables": ["Safari"], "info": {"CFBundleExecutable": "Safari"},
     "menuBar": {"role": "AXMenuBar", "children": [
       {"role": "AXMenuBarItem", "title": "Apple"},
       {"role": "AXMenuBarItem", "title": "Safari", "children": [{"role": "AXMenu", "children": [
         {"role": "AXMenuItem", "title": "Über Safari"}]}]}]},
     "windows": [{"id": 2002, "space": 1, "frame": [300, 120, 1000, 700],
       "ax": {"id": "safari.window", "role": "AXWindow", "title": "Anmelden – Beispielbank", "children": [
         {"role": "AXTextField", "id": "safari.address", "description": "Adresse", "value": "https://bank.example/anmelden", "frame": [420, 130, 600, 24]},
         {"role": "AXWebArea", "title": "Anmelden", "url": "https://bank.example/anmelden", "frame": [300, 180, 1000, 640], "children": [
           {"role": "AXStaticText", "value": "Bitte melde dich an", "frame": [500, 220, 400, 24]},
           {"id": "safari.user", "role": "AXTextField", "placeholder": "Benutzername", "value": "", "focused": true, "frame": [500, 270, 300, 26]},
           {"id": "safari.password", "role": "AXTextField", "subrole": "AXSecureTextField", "placeholder": "Passwort", "value": "geheim123", "frame": [500, 310, 300, 26]},
           {"id": "safari.login", "role": "AXButton", "title": "Anmelden", "frame": [500, 350, 120, 30],
            "onPress": {"set": {"safari.window": {"title": "Konto – Beispielbank"}}}}]}]}}]},
    {"pid": 103, "name": "Mail", "bundleId": "com.apple.mail", "path": "/System/Applications/Mail.app",
     "launchDate": 1765000002.0, "executables": ["Mail"],
     "menuBar": {"role": "AXMenuBar", "children": [
       {"role": "AXMenuBarItem", "title": "Apple"},
       {"role": "AXMenuBarItem", "title": "Mail", "children": [{"role": "AXMenu", "children": [
         {"role": "AXMenuItem", "title": "Über Mail"}]}]}]},
     "windows": [{"id": 2003, "space": 1, "frame": [200, 150, 900, 620],
       "ax": {"id": "mail.window", "role": "AXWindow", "title": "Posteingang", "children": [
         {"id": "mail.new", "role": "AXButton", "title": "Neue E-Mail", "frame": [280, 155, 110, 22], "onPress": {"open": ["mail.compose"]}},
         {"id": "mail.sent", "role": "AXStaticText", "description": "Gesendet", "value": "", "frame": [210, 190, 130, 560]},
         {"id": "mail.compose", "role": "AXSheet", "open": false, "frame": [350, 180, 600, 400], "children": [
           {"id": "mail.to", "role": "AXTextField", "description": "An", "value": "", "frame": [370, 200, 560, 24]},
           {"id": "mail.body", "role": "AXTextArea", "description": "Nachricht", "value": "", "frame": [370, 240, 560, 280]},
           {"id": "mail.send", "role": "AXButton", "title": "Senden", "frame": [840, 540, 90, 26],
            "onPress": {"set": {"mail.compose": {"open": false}}, "frontOnly": true, "sendTo": "mail.sent", "sendFrom": ["mail.to", "mail.body"]}}]}]}}]},
    {"pid": 104, "name": "Terminal", "bundleId": "com.apple.Terminal", "path": "/System/Applications/Utilities/Terminal.app",
     "launchDate": 1765000003.0, "executables": ["Terminal"],
     "menuBar": {"role": "AXMenuBar", "children": [
       {"role": "AXMenuBarItem", "title": "Apple"},
       {"role": "AXMenuBarItem", "title": "Terminal", "children": [{"role": "AXMenu", "children": [
         {"role": "AXMenuItem", "title": "Über Terminal"}]}]}]},
     "windows": [{"id": 2004, "space": 1, "frame": [600, 400, 700, 420],
       "ax": {"id": "terminal.window", "role": "AXWindow", "title": "nutzer — -zsh — 80×24", "children": [
         {"id": "terminal.text", "role": "AXTextArea", "value": "nutzer@Mac ~ % ", "focused": true, "frame": [600, 428, 700, 392]}]}}]},
    {"pid": 105, "name": "Finder", "bundleId": "com.apple.finder", "path": "/System/Library/CoreServices/Finder.app",
     "launchDate": 1764990000.0, "executables": ["Finder"],
     "menuBar": {"role": "AXMenuBar", "children": [
       {"role": "AXMenuBarItem", "title": "Apple"},
       {"role": "AXMenuBarItem", "title": "Finder", "children": [{"role": "AXMenu", "children": [
         {"role": "AXMenuItem", "title": "Über Finder"}]}]}]},
     "windows": [{"id": 2005, "space": 1, "frame": [40, 60, 720, 440],
       "ax": {"id": "finder.window", "role": "AXWindow", "title": "Dokumente", "children": [
         {"role": "AXScrollArea", "frame": [40, 88, 720, 412], "children": [
           {"id": "finder.list", "role": "AXOutline", "frame": [40, 88, 700, 412], "children": [
             {"role": "AXRow", "frame": [40, 88, 700, 22], "children": [{"role": "AXStaticText", "value": "Einkaufsliste.txt", "frame": [60, 88, 300, 22]}]},
             {"role": "AXRow", "frame": [40, 110, 700, 22], "children": [{"role": "AXStaticText", "value": "Rechnung.pdf", "frame": [60, 110, 300, 22]}]}]},
           {"role": "AXScrollBar", "value": 0, "frame": [745, 88, 15, 412]}]}]}}]},
    {"pid": 106, "name": "Notizen", "bundleId": "com.apple.Notes", "path": "/System/Applications/Notes.app",
     "launchDate": 1765000004.0, "executables": ["Notes"],
     "menuBar": {"role": "AXMenuBar", "children": [
       {"role": "AXMenuBarItem", "title": "Apple"},
       {"role": "AXMenuBarItem", "title": "Notizen", "children": [{"role": "AXMenu", "children": [
         {"role": "AXMenuItem", "title": "Über Notizen"}]}]}]},
     "windows": [{"id": 2006, "space": 2, "frame": [150, 100, 700, 500],
       "ax": {"id": "notes.window", "role": "AXWindow", "title": "Notizen", "children": [
         {"id": "notes.text", "role": "AXTextArea", "value": "Urlaub planen", "focused": true, "frame": [160, 140, 680, 440]}]}}]}
  ],
  "installed": [
    {"path": "/System/Applications/Calculator.app", "bundleId": "com.apple.calculator", "name": "Rechner",
     "app": {"windows": [{"frame": [500, 200, 230, 400], "ax": {"role": "AXWindow", "title": "Rechner"}}]}},
    {"path": "/System/Applications/TextEdit.app", "bundleId": "com.apple.TextEdit", "name": "TextEdit"},
    {"path": "/Applications/Safari.app", "bundleId": "com.apple.Safari", "name": "Safari"},
    {"path": "/System/Applications/Mail.app", "bundleId": "com.apple.mail", "name": "Mail"},
    {"path": "/System/Applications/Notes.app", "bundleId": "com.apple.Notes", "name": "Notizen"},
    {"path": "/System/Applications/Utilities/Terminal.app", "bundleId": "com.apple.Terminal", "name": "Terminal"}
  ],
  "urlHandlers": {"https": ["/Applications/Safari.app"]},
  "openers": {"txt": "/System/Applications/TextEdit.app"},
  "pasteboard": [{"public.utf8-plain-text": "Einkaufsliste"}]
})JSON";
    // The conversion to string_view measures the text up to its terminating NUL on each call. The
    // literal has static storage, so the view stays valid for the whole run and the caller owns
    // nothing. The menu item "Sichern" carries the character "S" with modifiers 0, which
    // Model::menuItemFor reads as Command alone: ⌘S presses it and changes the window's title,
    // while ⇧⌘S does not match. The password field is marked by its subrole, so a value written to
    // it through the model is logged as "<geheim>" and ⌘C does not copy from it.
    return scene;
}

} // namespace tarn::platform::sim
