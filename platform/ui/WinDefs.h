/*
 * Supplies window code with typed compile-time constants and small helpers that pack and unpack
 * message parameters and colours. A message number selects what its two parameters mean, and the
 * notification, style and flag groups are then read from those parameters or from a window's style
 * words. Numbers repeat between groups, so a value has a meaning only together with its message,
 * control class or parameter. Some groups are bits to be combined, others are plain alternatives
 * to be compared for equality, and a few style words hold both.
 */
#pragma once
// The numbers of the windowing system that the program's windows speak: value
// types, message numbers, notification codes, styles, command ids, drawing
// flags, raster operations, colour helpers and key codes, with their classic
// values, so that code written against them reads as it always has. Nothing
// here depends on Qt.
#include <cstdint>

#include "platform/sys/Geometry.h"

namespace ui {

using platform::sys::Point;
using platform::sys::Rect;
using platform::sys::Size;

using WPARAM = std::intptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using COLORREF = std::uint32_t;  // 0x00BBGGRR
using UINT = unsigned;
using DWORD = std::uint32_t;

// Red sits in the lowest byte: RGB(255, 128, 0) gives 0x000080FF. Each part is masked, not
// clamped, so 256 becomes 0 and -1 becomes 255.
constexpr COLORREF RGB(int r, int g, int b) {
  return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
// White, as texts on the skin's dark bitmaps and the trees' background are drawn.
inline constexpr COLORREF kWhite = RGB(255, 255, 255);
// Red is the low byte here, while Qt's QRgb keeps blue there, so a COLORREF cannot be passed as a
// QRgb without swapping the two.
constexpr int GetRValue(COLORREF c) { return static_cast<int>(c & 0xFF); }
constexpr int GetGValue(COLORREF c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int GetBValue(COLORREF c) { return static_cast<int>((c >> 16) & 0xFF); }
// The step through an unsigned 32-bit value keeps a 64-bit result from being sign-extended:
// MAKELPARAM(5, -3) gives 0xFFFD0005, not a negative number.
constexpr LPARAM MAKELPARAM(int low, int high) {
  return static_cast<LPARAM>(static_cast<std::uint32_t>((low & 0xFFFF) | ((high & 0xFFFF) << 16)));
}
// The result is 0 to 65535, which suits ids and codes; a packed -3 comes back as 65533, so
// coordinates need GET_X_LPARAM.
constexpr int LOWORD(std::intptr_t v) { return static_cast<int>(v & 0xFFFF); }
// Bits above the lower 32 are dropped, so a pointer or a 64-bit value cannot be rebuilt from
// LOWORD and HIWORD.
constexpr int HIWORD(std::intptr_t v) { return static_cast<int>((v >> 16) & 0xFFFF); }
// Signed coordinates packed by MAKELPARAM.
constexpr int GET_X_LPARAM(LPARAM v) { return static_cast<std::int16_t>(v & 0xFFFF); }
// The 16-bit cast restores the sign: 0xFFFD becomes -3. Coordinates turn negative above or left of
// the origin, and only -32768 to 32767 survive the packing.
constexpr int GET_Y_LPARAM(LPARAM v) { return static_cast<std::int16_t>((v >> 16) & 0xFFFF); }
// For WM_COMMAND the id goes low and the notification code high: id 1001 with EN_CHANGE gives
// 0x030003E9.
constexpr WPARAM MAKEWPARAM(int low, int high) { return static_cast<WPARAM>(MAKELPARAM(low, high)); }

// Window messages.
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
// VideoSurface detaches its sink on this message, so an override of WindowProc must pass it on to
// the base class.
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETREDRAW = 0x000B;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
// The desktop session may end (save what an exit saves; answer TRUE), and it
// ends (wParam TRUE): the main window closes without asking the operator.
inline constexpr UINT WM_QUERYENDSESSION = 0x0011;
inline constexpr UINT WM_ENDSESSION = 0x0016;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_MOUSEACTIVATE = 0x0021;
inline constexpr UINT WM_GETMINMAXINFO = 0x0024;
inline constexpr UINT WM_DRAWITEM = 0x002B;
inline constexpr UINT WM_MEASUREITEM = 0x002C;
inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
inline constexpr UINT WM_NOTIFY = 0x004E;
inline constexpr UINT WM_CONTEXTMENU = 0x007B;
inline constexpr UINT WM_NCCALCSIZE = 0x0083;
inline constexpr UINT WM_NCHITTEST = 0x0084;
inline constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
inline constexpr UINT WM_NCRBUTTONDOWN = 0x00A4;
inline constexpr UINT WM_NCMBUTTONDOWN = 0x00A7;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
// Carries a character, while the key messages around it carry VK_ codes; the two number sets
// overlap and must not be compared with each other.
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSKEYUP = 0x0105;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_HSCROLL = 0x0114;
inline constexpr UINT WM_VSCROLL = 0x0115;
inline constexpr UINT WM_CTLCOLOR = 0x0019;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
// In the classic sequence the second press arrives as this message in place of WM_LBUTTONDOWN, so
// code that counts presses has to handle both.
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;
inline constexpr UINT WM_MBUTTONUP = 0x0208;
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
// Hover and leave are classically sent only after they were asked for with the TME_ flags.
inline constexpr UINT WM_MOUSEHOVER = 0x02A1;
inline constexpr UINT WM_MOUSELEAVE = 0x02A3;
inline constexpr UINT WM_INITIALUPDATE = 0x0364;
inline constexpr UINT WM_USER = 0x0400;
// Base for the program's own messages, such as WM_VIDEO_FRAME_ARRIVED at WM_APP + 0x3F0 = 0x83F0.
// A new one needs an offset that no other message reaching the same window uses.
inline constexpr UINT WM_APP = 0x8000;

// Mouse key state bits (wParam of mouse messages).
inline constexpr WPARAM MK_LBUTTON = 0x0001;
// These are bits that combine: the left button with Ctrl gives 0x0009, so test with & and not with
// ==.
inline constexpr WPARAM MK_RBUTTON = 0x0002;
inline constexpr WPARAM MK_SHIFT = 0x0004;
inline constexpr WPARAM MK_CONTROL = 0x0008;
inline constexpr WPARAM MK_MBUTTON = 0x0010;

// Hit-test answers of WM_NCHITTEST.
inline constexpr LRESULT HTCLIENT = 1;
// Answering this for a point in the client area makes it act as a title bar, by which the window
// can be dragged.
inline constexpr LRESULT HTCAPTION = 2;

// System commands.
inline constexpr WPARAM SC_MINIMIZE = 0xF020;
// The low four bits of these commands are zero because the classic system may use them itself;
// mask wParam with 0xFFF0 before comparing, so that 0xF032 still reads as SC_MAXIMIZE.
inline constexpr WPARAM SC_MAXIMIZE = 0xF030;
inline constexpr WPARAM SC_CLOSE = 0xF060;
inline constexpr WPARAM SC_RESTORE = 0xF120;

// Command ids of the standard buttons and results of modal runs.
inline constexpr int IDOK = 1;
// Button ids and modal results share one numbering, so a dialog can return the id of the pressed
// button as its result.
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
// Shared by labels that need no id of their own. Packed into a low word it reads back as 65535,
// not -1.
inline constexpr int IDC_STATIC = -1;

// Notification codes of WM_COMMAND (high word of wParam).
inline constexpr int BN_CLICKED = 0;
// Codes repeat between control classes: 1 is CBN_SELCHANGE, LBN_SELCHANGE and STN_DBLCLK. The
// sender's id has to be checked with the code. A wParam holding a bare id has a zero high word and
// so reads as BN_CLICKED.
inline constexpr int BN_DOUBLECLICKED = 5;
inline constexpr int BN_SETFOCUS = 6;
inline constexpr int BN_KILLFOCUS = 7;
inline constexpr int EN_SETFOCUS = 0x0100;
inline constexpr int EN_KILLFOCUS = 0x0200;
inline constexpr int EN_CHANGE = 0x0300;
inline constexpr int EN_MAXTEXT = 0x0501;
inline constexpr int CBN_SELCHANGE = 1;
inline constexpr int CBN_DBLCLK = 2;
inline constexpr int CBN_EDITCHANGE = 5;
inline constexpr int CBN_DROPDOWN = 7;
inline constexpr int CBN_CLOSEUP = 8;
inline constexpr int LBN_SELCHANGE = 1;
inline constexpr int LBN_DBLCLK = 2;
inline constexpr int STN_CLICKED = 0;
inline constexpr int STN_DBLCLK = 1;

// Notification codes of WM_NOTIFY.
inline constexpr int NM_CLICK = -2;
// The codes of WM_NOTIFY are negative and so stay apart from those of WM_COMMAND; keep them in a
// signed int when comparing.
inline constexpr int NM_DBLCLK = -3;
inline constexpr int NM_RETURN = -4;
inline constexpr int NM_RCLICK = -5;
inline constexpr int NM_RDBLCLK = -6;
inline constexpr int NM_SETFOCUS = -7;
inline constexpr int NM_KILLFOCUS = -8;
inline constexpr int LVN_ITEMCHANGED = -101;
inline constexpr int LVN_DELETEITEM = -103;
inline constexpr int LVN_COLUMNCLICK = -108;
inline constexpr int LVN_BEGINDRAG = -109;
inline constexpr int LVN_KEYDOWN = -155;
inline constexpr int TVN_SELCHANGED = -402;
inline constexpr int TVN_DELETEITEM = -403;
inline constexpr int TVN_ITEMEXPANDED = -406;
inline constexpr int TVN_BEGINDRAG = -407;
inline constexpr int TVN_BEGINLABELEDIT = -410;
inline constexpr int TVN_ENDLABELEDIT = -411;
inline constexpr int TVN_KEYDOWN = -412;
inline constexpr int HDN_ITEMCLICK = -302;
inline constexpr int DTN_DATETIMECHANGE = -759;
inline constexpr int IPN_FIELDCHANGED = -860;
// The narrow-text forms carry the same meaning in this program.
inline constexpr int TVN_BEGINLABELEDITA = TVN_BEGINLABELEDIT;
// The aliases equal the plain names, so a switch that lists both forms has duplicate case labels
// and does not compile.
inline constexpr int TVN_ENDLABELEDITA = TVN_ENDLABELEDIT;
inline constexpr int TVN_BEGINDRAGA = TVN_BEGINDRAG;
inline constexpr int TVN_SELCHANGEDA = TVN_SELCHANGED;

// Window styles.
inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
// WS_OVERLAPPED is zero and cannot be tested with &; an overlapped window is one with neither
// WS_POPUP nor WS_CHILD.
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_MINIMIZE = 0x20000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
inline constexpr DWORD WS_MAXIMIZE = 0x01000000;
// Made of two bits, WS_BORDER | WS_DLGFRAME. Test (style & WS_CAPTION) == WS_CAPTION, since a
// window with only a border also gives a nonzero &.
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_DLGFRAME = 0x00400000;
inline constexpr DWORD WS_VSCROLL = 0x00200000;
inline constexpr DWORD WS_HSCROLL = 0x00100000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
inline constexpr DWORD WS_GROUP = 0x00020000;
inline constexpr DWORD WS_TABSTOP = 0x00010000;
// The same bits as WS_GROUP and WS_TABSTOP: on child controls they mean grouping and tab order, on
// windows with a caption the two boxes.
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
// Comes to 0x00CF0000. WS_VISIBLE is not part of it, so showing the window is a separate step.
inline constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
// Extended styles belong in a word of their own: WS_EX_NOACTIVATE has the value of WS_DISABLED,
// and WS_EX_LAYERED that of WS_SYSMENU.
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008;
inline constexpr DWORD WS_EX_TRANSPARENT = 0x00000020;
inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
inline constexpr DWORD WS_EX_STATICEDGE = 0x00020000;
inline constexpr DWORD WS_EX_LAYERED = 0x00080000;
inline constexpr DWORD WS_EX_NOACTIVATE = 0x08000000;  // shown and clicked without taking the focus
// Dialog and control styles use the low 16 bits, so they can share a word with the WS_ styles
// above. Their meaning depends on the window class: 0x0080 is also ES_AUTOHSCROLL.
inline constexpr DWORD DS_MODALFRAME = 0x0080;
inline constexpr DWORD DS_SETFONT = 0x0040;
inline constexpr DWORD DS_CONTROL = 0x0400;
inline constexpr DWORD DS_CENTER = 0x0800;

// Control styles.
inline constexpr DWORD BS_PUSHBUTTON = 0x0000;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;
inline constexpr DWORD BS_CHECKBOX = 0x0002;
inline constexpr DWORD BS_AUTOCHECKBOX = 0x0003;
inline constexpr DWORD BS_RADIOBUTTON = 0x0004;
inline constexpr DWORD BS_GROUPBOX = 0x0007;
inline constexpr DWORD BS_AUTORADIOBUTTON = 0x0009;
inline constexpr DWORD BS_OWNERDRAW = 0x000B;
// The low four bits hold one button type as a number, not as flags: BS_OWNERDRAW (0x000B) contains
// the bits of BS_AUTOCHECKBOX (0x0003). Mask first, then compare for equality.
inline constexpr DWORD BS_TYPEMASK = 0x000F;
// Lies outside the type mask: 0x8009 & BS_TYPEMASK is still BS_AUTORADIOBUTTON.
inline constexpr DWORD BS_FLAT = 0x8000;
inline constexpr DWORD ES_LEFT = 0x0000;
inline constexpr DWORD ES_CENTER = 0x0001;
inline constexpr DWORD ES_RIGHT = 0x0002;
inline constexpr DWORD ES_MULTILINE = 0x0004;
inline constexpr DWORD ES_PASSWORD = 0x0020;
inline constexpr DWORD ES_AUTOVSCROLL = 0x0040;  // multi-line edits always scroll as the text grows
inline constexpr DWORD ES_AUTOHSCROLL = 0x0080;  // multi-line edits without it wrap their lines
inline constexpr DWORD ES_READONLY = 0x0800;
inline constexpr DWORD ES_WANTRETURN = 0x1000;
inline constexpr DWORD ES_NUMBER = 0x2000;
inline constexpr DWORD SS_LEFT = 0x0000;
inline constexpr DWORD SS_CENTER = 0x0001;
inline constexpr DWORD SS_RIGHT = 0x0002;
inline constexpr DWORD SS_ICON = 0x0003;
inline constexpr DWORD SS_BLACKFRAME = 0x0007;
inline constexpr DWORD SS_BITMAP = 0x000E;
inline constexpr DWORD SS_OWNERDRAW = 0x000D;
inline constexpr DWORD SS_ETCHEDHORZ = 0x0010;
inline constexpr DWORD SS_ETCHEDVERT = 0x0011;
// Five bits are needed here: with a four-bit mask SS_ETCHEDVERT (0x0011) would read as SS_CENTER
// (0x0001).
inline constexpr DWORD SS_TYPEMASK = 0x001F;
// Classically a static control reports STN_CLICKED and STN_DBLCLK only with this style.
inline constexpr DWORD SS_NOTIFY = 0x0100;
inline constexpr DWORD SS_CENTERIMAGE = 0x0200;
inline constexpr DWORD SS_SUNKEN = 0x1000;
inline constexpr DWORD SS_EDITCONTROL = 0x2000;  // wraps as a multi-line edit: long words broken too
inline constexpr DWORD CBS_SIMPLE = 0x0001;
inline constexpr DWORD CBS_DROPDOWN = 0x0002;
// Has the bits of both styles above, so style & CBS_DROPDOWN is nonzero here too; compare the low
// two bits as a number.
inline constexpr DWORD CBS_DROPDOWNLIST = 0x0003;
inline constexpr DWORD CBS_SORT = 0x0100;
inline constexpr DWORD LBS_NOTIFY = 0x0001;
inline constexpr DWORD LBS_SORT = 0x0002;
inline constexpr DWORD LVS_REPORT = 0x0001;
inline constexpr DWORD LVS_SINGLESEL = 0x0004;
inline constexpr DWORD LVS_SHOWSELALWAYS = 0x0008;
inline constexpr DWORD LVS_OWNERDRAWFIXED = 0x0400;
inline constexpr DWORD LVS_NOCOLUMNHEADER = 0x4000;
// List-view extended styles are a separate set: LVS_EX_GRIDLINES equals LVS_REPORT, and
// LVS_EX_CHECKBOXES equals LVS_SINGLESEL.
inline constexpr DWORD LVS_EX_GRIDLINES = 0x0001;
inline constexpr DWORD LVS_EX_SUBITEMIMAGES = 0x0002;
inline constexpr DWORD LVS_EX_CHECKBOXES = 0x0004;
inline constexpr DWORD LVS_EX_HEADERDRAGDROP = 0x0010;
inline constexpr DWORD LVS_EX_FULLROWSELECT = 0x0020;
inline constexpr DWORD TVS_HASBUTTONS = 0x0001;
inline constexpr DWORD TVS_HASLINES = 0x0002;
inline constexpr DWORD TVS_LINESATROOT = 0x0004;
inline constexpr DWORD TVS_EDITLABELS = 0x0008;
inline constexpr DWORD TVS_DISABLEDRAGDROP = 0x0010;
inline constexpr DWORD TVS_SHOWSELALWAYS = 0x0020;
inline constexpr DWORD DTS_UPDOWN = 0x0001;
inline constexpr DWORD DTS_SHOWNONE = 0x0002;
inline constexpr DWORD DTS_LONGDATEFORMAT = 0x0004;
// Includes the bit of DTS_UPDOWN (0x0008 | 0x0001), so a time format needs a test for both bits,
// not just a nonzero &.
inline constexpr DWORD DTS_TIMEFORMAT = 0x0009;
inline constexpr DWORD PBS_SMOOTH = 0x0001;
inline constexpr DWORD TBS_VERT = 0x0002;

// List-view column formats and rectangles, header item flags.
inline constexpr int LVCFMT_LEFT = 0;
inline constexpr int LVCFMT_RIGHT = 1;
inline constexpr int LVCFMT_CENTER = 2;
inline constexpr int LVIR_BOUNDS = 0;
inline constexpr int LVIR_ICON = 1;
inline constexpr int LVIR_LABEL = 2;
inline constexpr UINT LVIS_FOCUSED = 0x0001;
inline constexpr UINT LVIS_SELECTED = 0x0002;
// Bits 12 to 15 hold a one-based image number, not flags. With classic check boxes 1 is unchecked
// and 2 is checked: state 0x2000 >> 12 gives 2.
inline constexpr UINT LVIS_STATEIMAGEMASK = 0xF000;
inline constexpr UINT LVIF_TEXT = 0x0001;
inline constexpr UINT LVIF_IMAGE = 0x0002;
inline constexpr UINT LVIF_PARAM = 0x0004;
inline constexpr UINT LVIF_STATE = 0x0008;
inline constexpr UINT LVHT_NOWHERE = 0x0001;
inline constexpr UINT LVHT_ONITEMICON = 0x0002;
inline constexpr UINT LVHT_ONITEMLABEL = 0x0004;
inline constexpr UINT LVHT_ONITEMSTATEICON = 0x0008;
// A union for testing with &. A hit carries one of its parts, so flags == LVHT_ONITEM would fail
// on a plain label hit.
inline constexpr UINT LVHT_ONITEM = LVHT_ONITEMICON | LVHT_ONITEMLABEL | LVHT_ONITEMSTATEICON;
inline constexpr int HDF_LEFT = 0x0000;
inline constexpr int HDF_RIGHT = 0x0001;
inline constexpr int HDF_CENTER = 0x0002;
inline constexpr int HDF_IMAGE = 0x0800;
inline constexpr int HDF_SORTDOWN = 0x0200;
inline constexpr int HDF_SORTUP = 0x0400;

// Tree views: hit-test flags, special items, expand codes.
inline constexpr UINT TVHT_NOWHERE = 0x0001;
inline constexpr UINT TVHT_ONITEMICON = 0x0002;
inline constexpr UINT TVHT_ONITEMLABEL = 0x0004;
inline constexpr UINT TVHT_ONITEMINDENT = 0x0008;
inline constexpr UINT TVHT_ONITEMBUTTON = 0x0010;
inline constexpr UINT TVHT_ONITEMRIGHT = 0x0020;
inline constexpr UINT TVHT_ONITEMSTATEICON = 0x0040;
// Comes to 0x0046 and leaves out the indent, the button and the space right of the label, so a
// click on the expand button does not count as a click on the item.
inline constexpr UINT TVHT_ONITEM = TVHT_ONITEMICON | TVHT_ONITEMLABEL | TVHT_ONITEMSTATEICON;
inline constexpr UINT TVHT_ABOVE = 0x0100;
inline constexpr UINT TVHT_BELOW = 0x0200;
inline constexpr UINT TVHT_TORIGHT = 0x0400;
inline constexpr UINT TVHT_TOLEFT = 0x0800;
inline constexpr UINT TVE_COLLAPSE = 0x0001;
inline constexpr UINT TVE_EXPAND = 0x0002;
// Equals TVE_COLLAPSE | TVE_EXPAND, so compare codes for equality; a test with & TVE_EXPAND would
// take a toggle for an expand.
inline constexpr UINT TVE_TOGGLE = 0x0003;

// Owner-draw records.
inline constexpr UINT ODT_MENU = 1;
inline constexpr UINT ODT_LISTBOX = 2;
inline constexpr UINT ODT_COMBOBOX = 3;
inline constexpr UINT ODT_BUTTON = 4;
inline constexpr UINT ODT_STATIC = 5;
inline constexpr UINT ODT_LISTVIEW = 102;
// The ODA_ bits say why drawing is asked for, the ODS_ bits how the item looks now. Their values
// overlap (ODA_FOCUS equals ODS_DISABLED), so each must be tested against its own field.
inline constexpr UINT ODA_DRAWENTIRE = 0x0001;
inline constexpr UINT ODA_SELECT = 0x0002;
inline constexpr UINT ODA_FOCUS = 0x0004;
inline constexpr UINT ODS_SELECTED = 0x0001;
inline constexpr UINT ODS_GRAYED = 0x0002;
inline constexpr UINT ODS_DISABLED = 0x0004;
inline constexpr UINT ODS_CHECKED = 0x0008;
inline constexpr UINT ODS_FOCUS = 0x0010;
inline constexpr UINT ODS_DEFAULT = 0x0020;
inline constexpr UINT ODS_HOTLIGHT = 0x0040;

// Menus.
inline constexpr UINT MF_STRING = 0x0000;
// Zero flags serve only as readable defaults. An enabled item is recognised by MF_GRAYED and
// MF_DISABLED both being absent, never by & MF_ENABLED.
inline constexpr UINT MF_ENABLED = 0x0000;
inline constexpr UINT MF_UNCHECKED = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_OWNERDRAW = 0x0100;
inline constexpr UINT MF_SEPARATOR = 0x0800;
inline constexpr UINT MF_BYCOMMAND = 0x0000;
// Makes the item argument a zero-based position instead of a command id; without it MF_BYCOMMAND
// applies.
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT TPM_LEFTALIGN = 0x0000;
inline constexpr UINT TPM_LEFTBUTTON = 0x0000;
inline constexpr UINT TPM_RIGHTBUTTON = 0x0002;
inline constexpr UINT TPM_NONOTIFY = 0x0080;
// The menu call then returns the chosen id, classically 0 when nothing was chosen, so 0 is no use
// as a command id.
inline constexpr UINT TPM_RETURNCMD = 0x0100;

// Show commands and window placement flags.
inline constexpr int SW_HIDE = 0;
// Show commands are alternatives, not bits: SW_SHOWMAXIMIZED (3) is not SW_SHOWNORMAL combined
// with SW_SHOWMINIMIZED.
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;
inline constexpr UINT SWP_NOSIZE = 0x0001;
// The SWP_NO flags switch parts of the call off, so passing 0 changes size, position and order
// together. A pure move takes SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE = 0x0015.
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOREDRAW = 0x0008;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_FRAMECHANGED = 0x0020;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;
inline constexpr UINT SWP_NOOWNERZORDER = 0x0200;
inline constexpr UINT RDW_INVALIDATE = 0x0001;
inline constexpr UINT RDW_ERASE = 0x0004;
inline constexpr UINT RDW_UPDATENOW = 0x0100;
inline constexpr UINT RDW_ALLCHILDREN = 0x0080;

// Mouse tracking.
inline constexpr DWORD TME_HOVER = 0x00000001;
// Classic tracking is used up once the message has been sent, so it must be requested again for
// the next hover or leave.
inline constexpr DWORD TME_LEAVE = 0x00000002;
inline constexpr DWORD TME_CANCEL = 0x80000000;

// System metrics.
inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_CYCAPTION = 4;
inline constexpr int SM_CXDLGFRAME = 7;
inline constexpr int SM_CYDLGFRAME = 8;
inline constexpr int SM_CXFULLSCREEN = 16;
inline constexpr int SM_CYFULLSCREEN = 17;

// DrawText flags.
inline constexpr UINT DT_TOP = 0x00000000;
inline constexpr UINT DT_LEFT = 0x00000000;
inline constexpr UINT DT_CENTER = 0x00000001;
inline constexpr UINT DT_RIGHT = 0x00000002;
// Classically this and DT_BOTTOM take effect only with DT_SINGLELINE; a label centred both ways
// uses DT_CENTER | DT_VCENTER | DT_SINGLELINE = 0x0025.
inline constexpr UINT DT_VCENTER = 0x00000004;
inline constexpr UINT DT_BOTTOM = 0x00000008;
inline constexpr UINT DT_WORDBREAK = 0x00000010;
inline constexpr UINT DT_SINGLELINE = 0x00000020;
inline constexpr UINT DT_EXPANDTABS = 0x00000040;
inline constexpr UINT DT_NOCLIP = 0x00000100;
// Measures only: the rectangle is resized to the text and nothing is drawn, so the drawing itself
// needs a second call without this flag.
inline constexpr UINT DT_CALCRECT = 0x00000400;
// Without it an & is taken as an accelerator mark and underlines the next character, which spoils
// names that contain one.
inline constexpr UINT DT_NOPREFIX = 0x00000800;
inline constexpr UINT DT_EDITCONTROL = 0x00002000;  // with DT_WORDBREAK: a word wider than the line is broken
inline constexpr UINT DT_END_ELLIPSIS = 0x00008000;

// Background modes, pen styles, stock objects, font weights and character sets.
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;
inline constexpr int PS_SOLID = 0;
inline constexpr int PS_DASH = 1;
inline constexpr int PS_DOT = 2;
inline constexpr int PS_NULL = 5;
inline constexpr int FW_DONTCARE = 0;
inline constexpr int FW_THIN = 100;
inline constexpr int FW_LIGHT = 300;
inline constexpr int FW_NORMAL = 400;
inline constexpr int FW_MEDIUM = 500;
inline constexpr int FW_SEMIBOLD = 600;
inline constexpr int FW_BOLD = 700;
inline constexpr int FW_HEAVY = 900;
inline constexpr int ANSI_CHARSET = 0;
// The default is 1, not 0: a zero-filled font description asks for ANSI_CHARSET.
inline constexpr int DEFAULT_CHARSET = 1;
inline constexpr int GB2312_CHARSET = 134;
inline constexpr int OUT_DEFAULT_PRECIS = 0;
inline constexpr int CLIP_DEFAULT_PRECIS = 0;
inline constexpr int DEFAULT_QUALITY = 0;
inline constexpr int DEFAULT_PITCH = 0;

// Raster operations of BitBlt and StretchBlt.
inline constexpr DWORD SRCCOPY = 0x00CC0020;
// The third byte is the truth table of the operation, with source 0xCC and destination 0xAA: OR
// gives 0xEE, AND 0x88, XOR 0x66. The usual transparent blit first applies SRCAND with a mask and
// then SRCPAINT with the picture.
inline constexpr DWORD SRCPAINT = 0x00EE0086;   // source OR destination
inline constexpr DWORD SRCAND = 0x008800C6;     // source AND destination
inline constexpr DWORD SRCINVERT = 0x00660046;  // source XOR destination
inline constexpr DWORD NOTSRCCOPY = 0x00330008;
inline constexpr DWORD BLACKNESS = 0x00000042;
inline constexpr DWORD WHITENESS = 0x00FF0062;
// Inverting the same area twice restores it, as SRCINVERT does with an unchanged source.
inline constexpr DWORD DSTINVERT = 0x00550009;

// DrawState, image-list flags.
inline constexpr UINT DSS_NORMAL = 0x0000;
inline constexpr UINT DSS_DISABLED = 0x0020;
inline constexpr UINT ILC_MASK = 0x0001;
inline constexpr UINT ILC_COLOR = 0x0000;
inline constexpr UINT ILC_COLOR16 = 0x0010;
inline constexpr UINT ILC_COLOR24 = 0x0018;
// The depth flags equal their bits per pixel (0x0020 is 32), and ILC_MASK can be added to any of
// them.
inline constexpr UINT ILC_COLOR32 = 0x0020;
inline constexpr UINT ILD_NORMAL = 0x0000;
inline constexpr UINT ILD_TRANSPARENT = 0x0001;

// The classic system colours (index for GetSysColor).
inline constexpr int COLOR_SCROLLBAR = 0;
// These are indexes, not colours. Both kinds are integers, so passing COLOR_WINDOW where a
// COLORREF is due compiles and gives the near-black value 5; go through GetSysColor.
inline constexpr int COLOR_BACKGROUND = 1;
inline constexpr int COLOR_ACTIVECAPTION = 2;
inline constexpr int COLOR_INACTIVECAPTION = 3;
inline constexpr int COLOR_MENU = 4;
inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_WINDOWFRAME = 6;
inline constexpr int COLOR_MENUTEXT = 7;
inline constexpr int COLOR_WINDOWTEXT = 8;
inline constexpr int COLOR_CAPTIONTEXT = 9;
inline constexpr int COLOR_ACTIVEBORDER = 10;
inline constexpr int COLOR_INACTIVEBORDER = 11;
inline constexpr int COLOR_APPWORKSPACE = 12;
inline constexpr int COLOR_HIGHLIGHT = 13;
inline constexpr int COLOR_HIGHLIGHTTEXT = 14;
inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int COLOR_BTNSHADOW = 16;
inline constexpr int COLOR_GRAYTEXT = 17;
inline constexpr int COLOR_BTNTEXT = 18;
inline constexpr int COLOR_INACTIVECAPTIONTEXT = 19;
inline constexpr int COLOR_BTNHIGHLIGHT = 20;
inline constexpr int COLOR_3DDKSHADOW = 21;
inline constexpr int COLOR_3DLIGHT = 22;
inline constexpr int COLOR_INFOTEXT = 23;
inline constexpr int COLOR_INFOBK = 24;
COLORREF GetSysColor(int index);

// Virtual key codes.
inline constexpr int VK_BACK = 0x08;
inline constexpr int VK_TAB = 0x09;
inline constexpr int VK_RETURN = 0x0D;
inline constexpr int VK_SHIFT = 0x10;
inline constexpr int VK_CONTROL = 0x11;
// The Alt key, not the context-menu key.
inline constexpr int VK_MENU = 0x12;
inline constexpr int VK_ESCAPE = 0x1B;
inline constexpr int VK_SPACE = 0x20;
// Page Up, with Page Down next as VK_NEXT.
inline constexpr int VK_PRIOR = 0x21;
inline constexpr int VK_NEXT = 0x22;
inline constexpr int VK_END = 0x23;
inline constexpr int VK_HOME = 0x24;
inline constexpr int VK_LEFT = 0x25;
inline constexpr int VK_UP = 0x26;
inline constexpr int VK_RIGHT = 0x27;
inline constexpr int VK_DOWN = 0x28;
inline constexpr int VK_INSERT = 0x2D;
// The same number as the character '.', and VK_F1 the same as 'p', so these codes fit the key
// messages but not WM_CHAR.
inline constexpr int VK_DELETE = 0x2E;
inline constexpr int VK_F1 = 0x70;
inline constexpr int VK_F2 = 0x71;
// Function keys are numbered in sequence: VK_F1 + 4 is VK_F5.
inline constexpr int VK_F5 = 0x74;

// Message-box modes of the program's message box.
inline constexpr int MB_MODE_OK = 0;
// The modes are alternatives to compare for equality, not bits: MB_MODE_YESNOCANCEL (3) contains
// the bit of this one.
inline constexpr int MB_MODE_OKCANCEL = 1;
inline constexpr int MB_MODE_YESNOCANCEL = 3;
inline constexpr int MB_MODE_YESNO = 4;

// Standard cursors.
enum class StandardCursor { Arrow, No, Hand, Wait, SizeAll, IBeam, Cross };

}  // namespace ui
