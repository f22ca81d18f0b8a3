#pragma once
// Qt's own Korean translation of the toolkit's standard texts: the buttons of
// message boxes (예, 아니요, 취소) and the file dialogs (열기, 저장, 찾는 위치).
// Every text of the program is Korean, so it is loaded whatever the system
// locale says. GUI thread, after the application object exists.

class QTranslator;

namespace xp {

// Loads qtbase_ko.qm from Qt's translations folder, or from a "translations"
// folder beside the executable (a deployed Windows build), and installs it.
// The translator belongs to the application; nullptr when no file was found.
QTranslator* install_qt_korean_translation();

} // namespace xp
