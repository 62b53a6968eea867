#pragma once
// How a message is put into the toast's text control: a path in it (from a
// "/" or a drive letter with ":\" to the end of its line: the program's
// messages end with the file they name, whose folders may hold spaces)
// stands on a line of its own, elided in the middle
// ("/home/op/Vis…/0930.avi") when it is wider than the control, so its start
// and its file name both show; the rest of the text wraps at spaces in the
// control as it is.
#include <functional>
#include <string>

// `width` in pixels; `measure` gives a text's width in the control's font.
std::string LayOutToastText(const std::string& text, int width, const std::function<int(const std::string&)>& measure);
