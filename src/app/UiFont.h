#pragma once
// The program's UI font: Malgun Gothic, the Korean UI font of Windows, in
// 10 pt; where it is missing (Linux, a Windows without Korean fonts, Wine)
// a Korean font of the platform stands in for it. GUI thread, after the
// application object exists.

namespace xp {

void use_korean_ui_font();

} // namespace xp
