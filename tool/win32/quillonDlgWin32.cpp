// SPDX-License-Identifier: MIT
#include "quillonDlgWin32.h"

#include <commctrl.h>

#include <algorithm>
#include <cwchar>
#include <utility>
#include <vector>

#include "gbkText.h"
#include "resource.h"

namespace quillon {

namespace {

// The private message of a display operation from another thread: lParam
// points to the callable, the sender waits until it has run.
constexpr UINT kRunMessage = WM_APP + 1;
// The private message that asks for QuillonCore::displayFlush: posted, with
// the delay in milliseconds in wParam; a delay runs on kDisplayTimer.
constexpr UINT kFlushMessage = WM_APP + 2;
constexpr UINT_PTR kDisplayTimer = IDT_LAMP + 1;
// Posted by the window to itself when it was activated while a box without
// an owner is up: the box takes the activation back.
constexpr UINT kBoxForwardMessage = WM_APP + 3;

// The first call only measures and the second fills the string. With an explicit length neither
// counts a terminator, so the result has exactly n characters. Empty text returns early because
// the conversion call rejects a length of 0.
std::wstring wide(const std::string& utf8)
{
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

// The reverse of wide(), with the same two calls and the same early return for empty text.
std::string narrow(const std::wstring& text)
{
    if (text.empty()) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring windowText(HWND window)
{
    // One more than the length, for the terminator that GetWindowTextW writes. The reported length
    // may exceed the real one, so the string is then cut to the count actually copied.
    std::wstring text(GetWindowTextLengthW(window) + 1, L'\0');
    text.resize(GetWindowTextW(window, text.data(), int(text.size())));
    return text;
}

HINSTANCE instance()
{
    return GetModuleHandleW(nullptr);
}

// Centres `dialog` on `on`, or on the work area of its monitor when `on` is
// null, hidden or minimised.
void centreOn(HWND dialog, HWND on)
{
    RECT area{};
    if (on && IsWindowVisible(on) && !IsIconic(on)) {
        GetWindowRect(on, &area);
    } else {
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        if (!GetMonitorInfoW(MonitorFromWindow(dialog, MONITOR_DEFAULTTOPRIMARY), &monitor)) return;
        area = monitor.rcWork;
    }
    RECT own{};
    GetWindowRect(dialog, &own);
    const int w = own.right - own.left, h = own.bottom - own.top;
    SetWindowPos(dialog, nullptr, area.left + (area.right - area.left - w) / 2,
                 area.top + (area.bottom - area.top - h) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Centres `dialog` on its owner, or on the work area of its monitor when it
// has none, as a dialog of this kind opens.
void dialogCentre(HWND dialog)
{
    centreOn(dialog, GetWindow(dialog, GW_OWNER));
}

// The value entry dialog, IDD_SETDEVINFO: Enter presses OK in the field and
// the focused button elsewhere; Esc and the close box are Cancel.
struct CSetDevInfo {
    // Becomes 1 only through OK, so a dialog that was cancelled or never opened reads as not
    // confirmed.
    INT32S confirmed = 0;
    // Shown in the field at first and replaced by the field's text on OK; Cancel leaves it as it
    // was.
    std::string valueText;  // UTF-8

    static INT_PTR CALLBACK dialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        // Null until WM_INITDIALOG has stored the pointer passed to DialogBoxParamW.
        auto* self = reinterpret_cast<CSetDevInfo*>(GetWindowLongPtrW(hwnd, DWLP_USER));
        switch (message) {
            case WM_INITDIALOG:
                SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
                self = reinterpret_cast<CSetDevInfo*>(lParam);
                dialogCentre(hwnd);
                SetDlgItemTextW(hwnd, IDC_EDIT_VALUE, wide(self->valueText).c_str());
                // The operator types the value at once.
                SetFocus(GetDlgItem(hwnd, IDC_EDIT_VALUE));
                // FALSE keeps the focus set above; TRUE would let the dialog manager move it to
                // its own first choice.
                return FALSE;
            case WM_COMMAND:
                if (LOWORD(wParam) == IDOK) {
                    self->confirmed = 1;
                    self->valueText = narrow(windowText(GetDlgItem(hwnd, IDC_EDIT_VALUE)));
                    EndDialog(hwnd, IDOK);
                    return TRUE;
                }
                if (LOWORD(wParam) == IDCANCEL) {
                    self->confirmed = 0;
                    EndDialog(hwnd, IDCANCEL);
                    return TRUE;
                }
                return FALSE;
            default:
                return FALSE;
        }
    }
};

// The About box, IDD_ABOUTBOX: no behaviour but its version line.
INT_PTR CALLBACK aboutProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
        case WM_INITDIALOG:
            dialogCentre(hwnd);
            SetDlgItemTextW(hwnd, IDC_ABOUT_VERSION, wide(QuillonCore::versionText()).c_str());
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                EndDialog(hwnd, LOWORD(wParam));
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace

thread_local CQuillonDlg::OwnerlessBox* CQuillonDlg::boxOpening_ = nullptr;

// Sees the box's window activated as it opens, before it is shown.
LRESULT CALLBACK CQuillonDlg::boxOpenHook(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_ACTIVATE && boxOpening_ && !boxOpening_->box) {
        const HWND window = reinterpret_cast<HWND>(wParam);
        wchar_t name[16] = {};
        GetClassNameW(window, name, 16);
        if (window != boxOpening_->main && std::wstring(name) == L"#32770") {
            boxOpening_->box = window;
            centreOn(window, boxOpening_->main);
            // What MB_TOPMOST asks for, made sure of.
            SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

void commonControlsInit()
{
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
}

// The same icon resource is loaded twice, at the system's large and small sizes, so that neither
// is scaled from the other. The handles are not shared ones, so this object must destroy them.
CQuillonDlg::CQuillonDlg()
{
    appIcon_ = static_cast<HICON>(LoadImageW(instance(), MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    smallIcon_ =
        static_cast<HICON>(LoadImageW(instance(), MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                      GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
}

CQuillonDlg::~CQuillonDlg()
{
    // This comes before the handles go, while the view the core works through is still whole.
    core_.runEndWait();
    if (lampRedImage_) DeleteObject(lampRedImage_);
    if (lampGreenImage_) DeleteObject(lampGreenImage_);
    if (appIcon_) DestroyIcon(appIcon_);
    if (smallIcon_) DestroyIcon(smallIcon_);
}

INT_PTR CQuillonDlg::DoModal()
{
    // Set before the dialog exists, because the core already runs inside DialogBoxParamW, from
    // WM_INITDIALOG on, and onWindowThread compares with this value.
    thread_ = GetCurrentThreadId();
    return DialogBoxParamW(instance(), MAKEINTRESOURCEW(IDD_QUILLON_DIALOG), nullptr, dialogProc,
                           reinterpret_cast<LPARAM>(this));
}

// Ties the window to its object: the pointer given to DialogBoxParamW arrives with WM_INITDIALOG,
// is kept in DWLP_USER, and later messages are passed through it to handle().
INT_PTR CALLBACK CQuillonDlg::dialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        auto* self = reinterpret_cast<CQuillonDlg*>(lParam);
        // Must come before OnInitDialog, since the view operations called from there address the
        // controls through hwnd_.
        self->hwnd_ = hwnd;
        dialogCentre(hwnd);
        self->OnInitDialog();
        return TRUE;
    }
    auto* self = reinterpret_cast<CQuillonDlg*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    // A dialog gets some messages, such as WM_SETFONT, before WM_INITDIALOG; there is no object
    // for them yet.
    if (!self) return FALSE;
    // The last message of the window. From here on displayFlushPost returns false and
    // runOnWindowThread drops what other threads bring, instead of using a dead handle.
    if (message == WM_NCDESTROY) {
        self->hwnd_ = nullptr;
        return FALSE;
    }
    return self->handle(message, wParam, lParam);
}

void CQuillonDlg::OnInitDialog()
{
    const HWND hwnd = hwnd_;
    // With FALSE this returns the window's own copy of the system menu, so the entries added here
    // appear in no other window. If the string is absent or empty, the menu stays as it is.
    if (HMENU menu = GetSystemMenu(hwnd, FALSE)) {
        wchar_t about[64] = {};
        if (LoadStringW(instance(), IDS_ABOUTBOX, about, 64) > 0 && about[0]) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, about);
        }
    }
    SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(appIcon_));
    SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
    for (int id : {IDC_LIST_DEVINFO, IDC_LIST_INPUT, IDC_LIST_OUTPUT, IDC_LIST_NODEINFO})
        SendDlgItemMessageW(hwnd, id, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                            LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_TRACKSELECT);
    // Loaded before the core starts, because lampShow hands these handles to the lamp control.
    lampRedImage_ = static_cast<HBITMAP>(
        LoadImageW(instance(), MAKEINTRESOURCEW(IDB_LAMP_RED), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
    lampGreenImage_ = static_cast<HBITMAP>(
        LoadImageW(instance(), MAKEINTRESOURCEW(IDB_LAMP_GREEN), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
    // The core goes first: portListFit measures the entries the list holds at that moment, and
    // with none it would change nothing.
    core_.OnInitDialog();
    portListFit();
    tipsAdd();
}

// The port list's field is as wide as the template makes it in "宋体"; a
// font drawn in its place may be wider, which would cut the front off
// "COM10" to "COM20". The field then grows, into the gap before the rate
// list at most, until its widest entry fits in the font actually used.
void CQuillonDlg::portListFit()
{
    const HWND port = GetDlgItem(hwnd_, IDC_COMBO_PORT);
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    if (!GetComboBoxInfo(port, &info)) return;
    HDC dc = GetDC(port);
    // A fresh device context has a default font, so the list's own must be selected or the widths
    // would be those of another font. The old one is put back before the context is released.
    const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(port, WM_GETFONT, 0, 0)));
    int widest = 0;
    const int count = static_cast<int>(SendMessageW(port, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        wchar_t entry[32] = {};
        // The buffer takes 31 characters and the terminator; a longer entry is left out of the
        // measurement, not cut.
        if (SendMessageW(port, CB_GETLBTEXTLEN, i, 0) >= 32) continue;
        SendMessageW(port, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(entry));
        SIZE size{};
        GetTextExtentPoint32W(dc, entry, static_cast<int>(wcslen(entry)), &size);
        widest = std::max<int>(widest, size.cx);
    }
    SelectObject(dc, old);
    ReleaseDC(port, dc);
    // The field's own margins: a caret's width and a pixel each side.
    const int fieldWidth = info.rcItem.right - info.rcItem.left;
    // With a widest entry of 40 pixels and a field of 36, 40 + 4 - 36 = 8 pixels are missing.
    const int missing = widest + 4 - fieldWidth;
    if (missing <= 0) return;
    RECT own{}, rates{};
    GetWindowRect(port, &own);
    GetWindowRect(GetDlgItem(hwnd_, IDC_COMBO_BAUD), &rates);
    // Both rectangles are in screen coordinates, so they can be subtracted. Two pixels stay free
    // before the rate list: with 8 missing and a room of 5 the field grows by 5, and a negative
    // room counts as 0.
    const int room = rates.left - own.right - 2;
    const int grow = std::min(missing, std::max(room, 0));
    SetWindowPos(port, nullptr, 0, 0, own.right - own.left + grow, own.bottom - own.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Tips that show what the port controls cannot: the device behind the
// selected port, and the whole port parameter text (the field is narrower
// than its text and disabled). Their texts are asked for when shown.
void CQuillonDlg::tipsAdd()
{
    const HWND hwnd = hwnd_;
    // The dialog owns the tip window, so it is destroyed together with the dialog.
    tips_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd, nullptr, instance(), nullptr);
    // Without tips the window works as before, so a failure here is not reported.
    if (!tips_) return;
    SendMessageW(tips_, TTM_SETMAXTIPWIDTH, 0, 600);
    // TTF_SUBCLASS lets the tip window watch the mouse over the tool by itself, and
    // LPSTR_TEXTCALLBACKW makes it ask for the text with TTN_GETDISPINFOW, which handle() answers.
    // With TTF_IDISHWND the id is a window handle and the area is not used; without it the id is a
    // plain number and the area counts.
    auto add = [&](HWND owner, UINT flags, UINT_PTR id, RECT area) {
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.uFlags = flags | TTF_SUBCLASS;
        tool.hwnd = owner;
        tool.uId = id;
        tool.rect = area;
        tool.lpszText = LPSTR_TEXTCALLBACKW;
        SendMessageW(tips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    };
    const HWND port = GetDlgItem(hwnd, IDC_COMBO_PORT);
    add(hwnd, TTF_IDISHWND, reinterpret_cast<UINT_PTR>(port), {});
    COMBOBOXINFO combo{};
    combo.cbSize = sizeof combo;
    // Where the combo box has a separate window for its field, that window gets the mouse there,
    // so it needs a tool of its own.
    if (GetComboBoxInfo(port, &combo) && combo.hwndItem)
        add(hwnd, TTF_IDISHWND, reinterpret_cast<UINT_PTR>(combo.hwndItem), {});
    // A disabled field gets no mouse messages: its tip is an area of the
    // dialog.
    RECT param{};
    GetWindowRect(GetDlgItem(hwnd, IDC_EDIT_PORTPARAM), &param);
    // A tool's area is in client coordinates. The two points are the rectangle's corners,
    // converted together.
    MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&param), 2);
    add(hwnd, 0, IDC_EDIT_PORTPARAM, param);
}

INT_PTR CQuillonDlg::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    const HWND hwnd = hwnd_;
    switch (message) {
        case kRunMessage:
            (*reinterpret_cast<const std::function<void()>*>(lParam))();
            SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, 0);
            return TRUE;
        case kFlushMessage:
            if (wParam == 0)
                core_.displayFlush();
            else
                SetTimer(hwnd, kDisplayTimer, static_cast<UINT>(wParam), nullptr);
            return TRUE;
        case kBoxForwardMessage:
            boxForward();
            return TRUE;
        case WM_SETCURSOR:
            // A click on the window, which a box without an owner has
            // disabled: the box takes it, as an owned box would.
            if (boxUp_ && LOWORD(lParam) == static_cast<WORD>(HTERROR)) {
                const UINT mouse = HIWORD(lParam);
                if (mouse == WM_LBUTTONDOWN || mouse == WM_RBUTTONDOWN || mouse == WM_MBUTTONDOWN)
                    boxForward();
            }
            return FALSE;
        case WM_ACTIVATE:
            // Activated (the window manager, a click on the title bar or the
            // close box) while such a box is up: the box comes back on top.
            if (boxUp_ && LOWORD(wParam) != WA_INACTIVE) PostMessageW(hwnd, kBoxForwardMessage, 0, 0);
            return FALSE;
        case WM_SYSCOMMAND:
            if (boxUp_ && (wParam & 0xFFF0) == SC_CLOSE) {
                boxForward();
                return TRUE;
            }
            return core_.OnSysCommand(static_cast<unsigned>(wParam)) ? TRUE : FALSE;
        case WM_QUERYDRAGICON:
            return reinterpret_cast<INT_PTR>(appIcon_);
        case WM_TIMER:
            if (wParam == kDisplayTimer) {
                KillTimer(hwnd, kDisplayTimer);
                core_.displayFlush();
            } else {
                core_.OnTimer(static_cast<int>(wParam));
            }
            return TRUE;
        case WM_COMMAND:
            if (HIWORD(wParam) != BN_CLICKED) return FALSE;
            switch (LOWORD(wParam)) {
                case IDOK:
                    core_.OnBnClickedStart();
                    return TRUE;
                case IDCANCEL:
                    core_.OnBnClickedClose();
                    return TRUE;
                case IDC_BTN_STOP:
                    core_.OnBnClickedStop();
                    return TRUE;
                case IDC_BTN_CHANGEBAUD:
                    core_.OnBnClickedChangeBaud();
                    return TRUE;
                case IDC_BTN_EMERGENCY:
                    core_.OnBnClickedSendEmergency();
                    return TRUE;
                case IDC_BTN_HELP:
                    core_.OnBnClickedHelp();
                    return TRUE;
                default:
                    return FALSE;
            }
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            if (header->code == TTN_GETDISPINFOW) {
                auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
                const bool param = !(info->uFlags & TTF_IDISHWND) && info->hdr.idFrom == IDC_EDIT_PORTPARAM;
                tipText_ = param ? windowText(GetDlgItem(hwnd, IDC_EDIT_PORTPARAM)) : wide(core_.portTip());
                info->lpszText = tipText_.data();
                return TRUE;
            }
            if (header->idFrom == IDC_LIST_DEVINFO && header->code == NM_CLICK) {
                SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, 0);
                core_.OnNMClickDevInfoList();
                return TRUE;
            }
            if (header->idFrom == IDC_LIST_INPUT && header->code == NM_DBLCLK) {
                SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, 0);
                core_.OnNMDblclkInputList();
                return TRUE;
            }
            return FALSE;
        }
        default:
            return FALSE;
    }
}

bool CQuillonDlg::onWindowThread()
{
    // Before DoModal has run thread_ is 0, and every thread then counts as the window's.
    return GetCurrentThreadId() == thread_ || !thread_;
}

// Posts instead of sending, so the caller does not wait for the flush. False means that there is
// no window or that the message could not be queued, and no flush will follow from this call.
bool CQuillonDlg::displayFlushPost(int delayMs)
{
    const HWND hwnd = hwnd_;
    return hwnd && PostMessageW(hwnd, kFlushMessage, static_cast<WPARAM>(delayMs), 0);
}

// Runs f directly on the window's own thread; from another thread it blocks until the window's
// thread has run it. Such a caller must not hold a lock that the window's thread may be waiting
// for, or neither would go on.
void CQuillonDlg::runOnWindowThread(const std::function<void()>& f)
{
    const HWND hwnd = hwnd_;
    if (onWindowThread())
        f();
    else if (hwnd)
        SendMessageW(hwnd, kRunMessage, 0, reinterpret_cast<LPARAM>(&f));
    // No window any more: nothing to show it in.
}

// Keeps the window responsive for ms milliseconds while the caller stays in its handler, so other
// handlers can run nested inside this call. With 0 it empties the queue once and returns.
void CQuillonDlg::eventsPump(int ms)
{
    const ULONGLONG until = GetTickCount64() + ms;
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                // The quit message was taken out of the queue here, so it is posted again for the
                // outer message loop to find.
                PostQuitMessage(static_cast<int>(msg.wParam));
                return;
            }
            // Read anew for each message, since the one before may have closed the window.
            const HWND hwnd = hwnd_;
            // IsDialogMessageW handles Tab, Enter and Esc, and dispatches what it accepts; only
            // messages it refuses may be dispatched here, or they would arrive twice.
            if (!hwnd || !IsDialogMessageW(hwnd, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        const ULONGLONG now = GetTickCount64();
        // The return also keeps the unsigned until - now below from wrapping round to a huge wait.
        if (now >= until) return;
        // Sent messages (the display operations) are handled in here too.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(until - now), QS_ALLINPUT);
    }
}

void CQuillonDlg::controlTextSet(int id, const std::string& text)
{
    SetDlgItemTextW(hwnd_, id, wide(text).c_str());
}

std::string CQuillonDlg::controlText(int id)
{
    return narrow(windowText(GetDlgItem(hwnd_, id)));
}

void CQuillonDlg::controlEnable(int id, bool enabled)
{
    EnableWindow(GetDlgItem(hwnd_, id), enabled);
}

// GetFocus sees only the focus of the calling thread, so the answer means something on the
// window's thread alone.
bool CQuillonDlg::controlFocused(int id)
{
    return GetFocus() == GetDlgItem(hwnd_, id);
}

void CQuillonDlg::controlFocus(int id)
{
    // As Tab moves it: the dialog manager also passes the default-button
    // state to a push button that takes the focus.
    SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(hwnd_, id)), TRUE);
}

void CQuillonDlg::listColumnInsert(int listId, int column, const std::string& header, int widthPx)
{
    std::wstring text = wide(header);
    LVCOLUMNW info{};
    info.mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    info.fmt = LVCFMT_LEFT;
    info.pszText = text.data();
    info.cx = widthPx;
    // Ties the column to the cells of the same number, which listCellSet fills.
    info.iSubItem = column;
    SendDlgItemMessageW(hwnd_, listId, LVM_INSERTCOLUMNW, column, reinterpret_cast<LPARAM>(&info));
    SendDlgItemMessageW(hwnd_, listId, LVM_SETCOLUMNWIDTH, column, widthPx);
}

// Creates the row with its text in column 0. It must exist before listCellSet can fill its other
// columns.
void CQuillonDlg::listRowInsert(int listId, int row, const std::string& label)
{
    std::wstring text = wide(label);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.pszText = text.data();
    SendDlgItemMessageW(hwnd_, listId, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

void CQuillonDlg::listCellSet(int listId, int row, int column, const std::string& text)
{
    std::wstring value = wide(text);
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = value.data();
    // For this message the row travels in wParam and only the column in the structure, so iItem
    // and mask stay unset.
    SendDlgItemMessageW(hwnd_, listId, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
}

// The mark is the row where a selection starts, which need not be a selected row; -1 when there is
// none.
int CQuillonDlg::listSelectionMark(int listId)
{
    return static_cast<int>(SendDlgItemMessageW(hwnd_, listId, LVM_GETSELECTIONMARK, 0, 0));
}

int CQuillonDlg::listNextSelected(int listId)
{
    // A start of -1 searches from the top, so this is the first selected row, or -1 when none is.
    return static_cast<int>(SendDlgItemMessageW(hwnd_, listId, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED));
}

void CQuillonDlg::listLabelEdit(int listId, int row)
{
    const HWND list = GetDlgItem(hwnd_, listId);
    // The list must have the focus before it accepts a label edit.
    SetFocus(list);
    SendMessageW(list, LVM_EDITLABELW, row, 0);
}

// An index of -1 appends the entry at the end.
void CQuillonDlg::comboInsert(int id, int index, const std::string& text)
{
    const std::wstring entry = wide(text);
    SendDlgItemMessageW(hwnd_, id, CB_INSERTSTRING, index, reinterpret_cast<LPARAM>(entry.c_str()));
}

// An index of -1 clears the selection, after which comboSelection returns -1 as well.
void CQuillonDlg::comboSelect(int id, int index)
{
    SendDlgItemMessageW(hwnd_, id, CB_SETCURSEL, index, 0);
}

int CQuillonDlg::comboSelection(int id)
{
    return static_cast<int>(SendDlgItemMessageW(hwnd_, id, CB_GETCURSEL, 0, 0));
}

// The control only displays the bitmap: both handles stay with this object until its destructor,
// so the one replaced is not deleted here.
void CQuillonDlg::lampShow(bool green)
{
    SendDlgItemMessageW(hwnd_, IDC_STATUS_LAMP, STM_SETIMAGE, IMAGE_BITMAP,
                        reinterpret_cast<LPARAM>(green ? lampGreenImage_ : lampRedImage_));
}

// Asks the control which bitmap it shows and compares the handles, so no separate flag can
// disagree with the display.
bool CQuillonDlg::lampGreen()
{
    return reinterpret_cast<HBITMAP>(
               SendDlgItemMessageW(hwnd_, IDC_STATUS_LAMP, STM_GETIMAGE, IMAGE_BITMAP, 0)) == lampGreenImage_;
}

void CQuillonDlg::lampTimerSet(int periodMs)
{
    // Setting a timer that already runs restarts it with the new period.
    SetTimer(hwnd_, IDT_LAMP, periodMs, nullptr);
}

void CQuillonDlg::lampTimerKill()
{
    KillTimer(hwnd_, IDT_LAMP);
}

void CQuillonDlg::messageBox(const std::string& text, const std::string& caption, bool owned)
{
    if (owned) {
        MessageBoxW(hwnd_, wide(text).c_str(), wide(caption).c_str(), MB_OK);
        return;
    }
    // A box with no owner is task-modal: the thread's windows take no input
    // while it is up, as under an owned box, so no handler runs beneath it.
    // Nothing keeps it above the main window, as an owner would: it is
    // topmost, comes to the foreground, opens centred on the main window,
    // and the main window hands it every click it gets (boxForward).
    OwnerlessBox opening{hwnd_, nullptr};
    OwnerlessBox* const outer = std::exchange(boxOpening_, &opening);
    const HHOOK hook = SetWindowsHookExW(WH_CBT, boxOpenHook, nullptr, GetCurrentThreadId());
    boxUp_ = &opening;
    MessageBoxW(nullptr, wide(text).c_str(), wide(caption).c_str(),
                MB_OK | MB_TASKMODAL | MB_TOPMOST | MB_SETFOREGROUND);
    boxUp_ = nullptr;
    if (hook) UnhookWindowsHookEx(hook);
    boxOpening_ = outer;
}

void CQuillonDlg::boxForward()
{
    const HWND box = boxUp_ ? boxUp_->box : nullptr;
    if (!box || !IsWindow(box)) return;
    SetForegroundWindow(box);
    SetActiveWindow(box);
}

// Runs the entry dialog modally over the window with an empty field. valueText is overwritten in
// either case: after Cancel, or when the dialog could not open, it is empty and the result is
// false, so callers must check the result first.
bool CQuillonDlg::valueEntry(std::string& valueText)
{
    CSetDevInfo entry;
    DialogBoxParamW(instance(), MAKEINTRESOURCEW(IDD_SETDEVINFO), hwnd_, CSetDevInfo::dialogProc,
                    reinterpret_cast<LPARAM>(&entry));
    valueText = entry.valueText;
    return entry.confirmed == 1;
}

void CQuillonDlg::aboutShow()
{
    DialogBoxParamW(instance(), MAKEINTRESOURCEW(IDD_ABOUTBOX), hwnd_, aboutProc, 0);
}

// EndDialog only marks the dialog as ending. The handler that called this finishes first, then
// DoModal returns; until WM_NCDESTROY hwnd_ stays set.
void CQuillonDlg::windowEnd()
{
    EndDialog(hwnd_, IDCANCEL);
}

}  // namespace quillon
