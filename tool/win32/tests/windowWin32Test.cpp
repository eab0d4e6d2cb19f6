// SPDX-License-Identifier: MIT
// The Win32 window driven as an operator drives it, under wine: the dialog
// runs on a thread of its own as the program runs it, and the test posts
// clicks and keys to its controls through the message queue and reads back
// what the controls show. The module is the simulated one behind the COM
// port named by QUILLON_TEST_COM (the Linux side maps it in the prefix).
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine.h"
#include "gbkConvert.h"
#include "gbkText.h"
#include "quillonDlgWin32.h"
#include "quillonVersion.h"
#include "resource.h"
#include "uartLink.h"

using namespace quillon;
using namespace std::chrono_literals;

namespace {

std::string u8(const std::wstring& text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::string textOf(HWND window)
{
    wchar_t buffer[1024] = {};
    SendMessageW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer));
    return u8(buffer);
}

// Waits up to 20 s for `done`.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20000ms)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

int testCom()
{
    const char* com = std::getenv("QUILLON_TEST_COM");
    return com ? std::atoi(com) : 19;
}

// The window as the program runs it, on its own thread.
class Window {
public:
    Window()
    {
        ui_ = std::thread([this] {
            uiThread_ = GetCurrentThreadId();
            dialog_.DoModal();
            ended_ = true;
        });
        waitFor([this] { return dialog_.window() && IsWindowVisible(dialog_.window()); });
        hwnd = dialog_.window();
    }
    ~Window()
    {
        if (!ended_) PostMessageW(hwnd, WM_COMMAND, IDCANCEL, 0);
        ui_.join();
    }

    HWND item(int id) const { return GetDlgItem(hwnd, id); }
    std::string text(int id) const { return textOf(item(id)); }
    bool enabled(int id) const { return IsWindowEnabled(item(id)) != FALSE; }
    bool ended() const { return ended_; }

    // A click on a push button, as the mouse gives it.
    void click(int id) const { PostMessageW(item(id), BM_CLICK, 0, 0); }
    // The control the dialog's focus is on.
    HWND focused() const
    {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        return GetGUIThreadInfo(uiThread_, &info) ? info.hwndFocus : nullptr;
    }
    // Moves the focus as Tab does, then presses `key` there.
    void keyOn(HWND control, WPARAM key) const
    {
        SendMessageW(GetAncestor(control, GA_ROOT), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
        waitFor([&] { return focused() == control || IsChild(control, focused()); }, 2000ms);
        keyPress(focused(), key);
    }
    static void keyPress(HWND target, WPARAM key)
    {
        PostMessageW(target, WM_KEYDOWN, key, 1);
        PostMessageW(target, WM_KEYUP, key, 0xC0000001);
    }
    void selectCombo(int id, int index) const
    {
        SendMessageW(item(id), CB_SETCURSEL, index, 0);
        SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(item(id)));
    }
    std::string cell(int list, int row, int column) const
    {
        wchar_t buffer[256] = {};
        LVITEMW itemInfo{};
        itemInfo.iSubItem = column;
        itemInfo.pszText = buffer;
        itemInfo.cchTextMax = 256;
        SendMessageW(item(list), LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&itemInfo));
        return u8(buffer);
    }
    // A dialog or box of the window's thread other than the window itself,
    // titled `title` (any title when empty), waited for up to `limit`.
    HWND modal(const std::string& title = "", std::chrono::milliseconds limit = 20000ms) const
    {
        HWND found = nullptr;
        waitFor(
            [&] {
                found = nullptr;
                std::pair<const Window*, HWND*> context{this, &found};
                EnumThreadWindows(
                    uiThread_,
                    [](HWND candidate, LPARAM p) -> BOOL {
                        auto* c = reinterpret_cast<std::pair<const Window*, HWND*>*>(p);
                        if (candidate != c->first->hwnd && IsWindowVisible(candidate)) {
                            wchar_t name[32] = {};
                            GetClassNameW(candidate, name, 32);
                            if (std::wstring(name) == L"#32770") *c->second = candidate;
                        }
                        return TRUE;
                    },
                    reinterpret_cast<LPARAM>(&context));
                return found && (title.empty() || textOf(found) == title);
            },
            limit);
        return found;
    }
    bool lampGreen() const
    {
        auto bitmap =
            reinterpret_cast<HBITMAP>(SendMessageW(item(IDC_STATUS_LAMP), STM_GETIMAGE, IMAGE_BITMAP, 0));
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = 16;
        info.bmiHeader.biHeight = -16;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        std::vector<DWORD> pixels(256);
        HDC dc = GetDC(nullptr);
        const int rows = GetDIBits(dc, bitmap, 0, 16, pixels.data(), &info, DIB_RGB_COLORS);
        ReleaseDC(nullptr, dc);
        return rows == 16 && (pixels[8 * 16 + 8] & 0xFFFFFF) == 0x00FF00;
    }

    HWND hwnd = nullptr;

private:
    CQuillonDlg dialog_;
    std::thread ui_;
    DWORD uiThread_ = 0;
    std::atomic<bool> ended_{false};
};

class WindowWin32Test : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(window_.hwnd); }
    // Selects the module's port and presses Start.
    void start(int rateIndex = 7)
    {
        window_.selectCombo(IDC_COMBO_PORT, testCom() - 1);
        window_.selectCombo(IDC_COMBO_BAUD, rateIndex);
        window_.click(IDOK);
        ASSERT_TRUE(waitFor([&] { return !window_.enabled(IDOK); }));
        ASSERT_TRUE(waitFor([&] { return !window_.cell(IDC_LIST_DEVINFO, 6, 1).empty(); }));
    }
    void boxOk(HWND box) { PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0); }

    Window window_;
};

TEST_F(WindowWin32Test, InitialWindow)
{
    EXPECT_EQ(textOf(window_.hwnd), "Orvan_Demo");
    struct Control {
        int id;
        const char* text;
        bool enabled;
    };
    const Control controls[] = {
        {IDOK, "开始测试", true},
        {IDCANCEL, "关闭", true},
        {IDC_BTN_SETPORT, "设置串口参数", false},
        {IDC_BTN_STOP, "停止测试", false},
        {IDC_BTN_CHANGEBAUD, "改变波特率", false},
        {IDC_BTN_EMERGENCY, "发送紧急代码", false},
        {IDC_BTN_HELP, "HELP(使用说明)", true},
        {IDC_EDIT_TIMEOUTS, "", false},
        {IDC_EDIT_PORTPARAM, "", false},
        {IDC_EDIT_NETTIME, "", true},
        {IDC_EDIT_EMERGENCY, "11 22 33 44 55", true},
    };
    for (const Control& c : controls) {
        EXPECT_EQ(window_.text(c.id), c.text) << c.id;
        EXPECT_EQ(window_.enabled(c.id), c.enabled) << c.id;
    }
    EXPECT_EQ(LOWORD(SendMessageW(window_.hwnd, DM_GETDEFID, 0, 0)), IDOK);
    EXPECT_EQ(SendMessageW(window_.item(IDC_COMBO_BAUD), CB_GETCOUNT, 0, 0), 8);
    EXPECT_EQ(window_.text(IDC_COMBO_BAUD), "115200");
    EXPECT_EQ(SendMessageW(window_.item(IDC_COMBO_PORT), CB_GETCOUNT, 0, 0), 20);
    EXPECT_EQ(window_.text(IDC_COMBO_PORT), "COM1");
    // Every port fits the list's field whole, in the font drawn for it.
    {
        const HWND port = window_.item(IDC_COMBO_PORT);
        COMBOBOXINFO info{};
        info.cbSize = sizeof info;
        ASSERT_TRUE(GetComboBoxInfo(port, &info));
        HDC dc = GetDC(port);
        const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(port, WM_GETFONT, 0, 0)));
        for (const wchar_t* entry : {L"COM1", L"COM10", L"COM18", L"COM20"}) {
            SIZE size{};
            GetTextExtentPoint32W(dc, entry, static_cast<int>(wcslen(entry)), &size);
            EXPECT_LE(size.cx + 2, info.rcItem.right - info.rcItem.left) << u8(entry);
        }
        SelectObject(dc, old);
        ReleaseDC(port, dc);
    }
    struct List {
        int id;
        int rows;
        const char* first;
        const char* last;
    };
    for (const List& l : {List{IDC_LIST_DEVINFO, 7, "设备类型:", "产品名称:"},
                          List{IDC_LIST_INPUT, 96, "InputBuf0:", "InputBuf95:"},
                          List{IDC_LIST_OUTPUT, 96, "OutputBuf0:", "OutputBuf95:"},
                          List{IDC_LIST_NODEINFO, 4, "状态：", "波特率值："}}) {
        EXPECT_EQ(SendMessageW(window_.item(l.id), LVM_GETITEMCOUNT, 0, 0), l.rows) << l.id;
        EXPECT_EQ(window_.cell(l.id, 0, 0), l.first);
        EXPECT_EQ(window_.cell(l.id, l.rows - 1, 0), l.last);
        EXPECT_EQ(SendMessageW(window_.item(l.id), LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0),
                  LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_TRACKSELECT);
    }
    EXPECT_EQ(SendMessageW(window_.item(IDC_LIST_DEVINFO), LVM_GETCOLUMNWIDTH, 1, 0), 120);
    EXPECT_EQ(SendMessageW(window_.item(IDC_LIST_NODEINFO), LVM_GETCOLUMNWIDTH, 0, 0), 80);
    EXPECT_FALSE(window_.lampGreen());
    EXPECT_TRUE(SendMessageW(window_.hwnd, WM_GETICON, ICON_BIG, 0));
    // The system menu ends with a separator and About.
    HMENU menu = GetSystemMenu(window_.hwnd, FALSE);
    ASSERT_TRUE(menu);
    const int count = GetMenuItemCount(menu);
    ASSERT_GE(count, 2);
    wchar_t entry[64] = {};
    GetMenuStringW(menu, count - 1, entry, 64, MF_BYPOSITION);
    EXPECT_EQ(u8(entry), "关于 Quillon(&A)...");
    EXPECT_EQ(GetMenuItemID(menu, count - 1), IDM_ABOUTBOX);
    EXPECT_TRUE(GetMenuState(menu, count - 2, MF_BYPOSITION) & MF_SEPARATOR);
}

TEST_F(WindowWin32Test, RunAgainstTheModuleAndItsManualCommands)
{
    start(3);
    EXPECT_EQ(window_.text(IDC_EDIT_PORTPARAM),
              "COM" + std::to_string(testCom()) + "，波特率：9600，数据位：8，起始位：1，停止位：1");
    EXPECT_TRUE(window_.cell(IDC_LIST_DEVINFO, 0, 1).rfind("0x", 0) == 0);
    ASSERT_TRUE(waitFor([&] { return !window_.text(IDC_EDIT_NETTIME).empty(); }));
    ASSERT_TRUE(waitFor([&] { return !window_.cell(IDC_LIST_OUTPUT, 95, 1).empty(); }));
    EXPECT_TRUE(window_.enabled(IDC_BTN_STOP) && window_.enabled(IDC_BTN_CHANGEBAUD) &&
                window_.enabled(IDC_BTN_EMERGENCY));
    // The lamp turns green within its period, and back.
    EXPECT_TRUE(waitFor([&] { return window_.lampGreen(); }, 5000ms));
    EXPECT_TRUE(waitFor([&] { return !window_.lampGreen(); }, 5000ms));
    // The emergency code and a baud change (the module answers it).
    window_.click(IDC_BTN_EMERGENCY);
    window_.selectCombo(IDC_COMBO_BAUD, 6);
    window_.click(IDC_BTN_CHANGEBAUD);
    EXPECT_TRUE(waitFor([&] { return window_.text(IDC_EDIT_PORTPARAM).find("57600") != std::string::npos; }));
    // Stop: Start again enabled, the rest as it was.
    window_.click(IDC_BTN_STOP);
    EXPECT_TRUE(waitFor([&] { return window_.enabled(IDOK); }));
    EXPECT_TRUE(window_.enabled(IDC_BTN_STOP));
    EXPECT_TRUE(waitFor([] { return !testRunActive(); }));
    // A baud change with no run going: the module's answer is taken, so
    // nothing is counted, and the port is reopened at the new rate.
    window_.selectCombo(IDC_COMBO_BAUD, 4);
    window_.click(IDC_BTN_CHANGEBAUD);
    EXPECT_TRUE(waitFor([&] { return window_.text(IDC_EDIT_PORTPARAM).find("19200") != std::string::npos; }));
    EXPECT_EQ(uartPortRate(), 19200u);
    EXPECT_EQ(window_.text(IDC_EDIT_TIMEOUTS), "");  // everything was answered
}

// Enter presses the focused push button; in a field or a list it presses
// Start. Esc is Close.
TEST_F(WindowWin32Test, EnterAndEscFollowTheFocus)
{
    // HELP focused: its box, titled with the program's name.
    window_.keyOn(window_.item(IDC_BTN_HELP), VK_RETURN);
    HWND help = window_.modal("Quillon");
    ASSERT_TRUE(help);
    EXPECT_EQ(textOf(GetDlgItem(help, 0xFFFF)).find("该程序为Orvan-LK420串口通信演示程序"), 0u);
    boxOk(help);
    EXPECT_TRUE(waitFor([&] { return !IsWindow(help); }));
    EXPECT_TRUE(window_.enabled(IDOK));  // Start was not pressed
    // Start focused: the run starts, and Stop takes the focus, so Enter
    // again stops it.
    window_.selectCombo(IDC_COMBO_PORT, testCom() - 1);
    window_.keyOn(window_.item(IDOK), VK_RETURN);
    EXPECT_TRUE(waitFor([&] { return !window_.enabled(IDOK); }));
    EXPECT_TRUE(waitFor([&] { return window_.focused() == window_.item(IDC_BTN_STOP); }));
    Window::keyPress(window_.focused(), VK_RETURN);
    EXPECT_TRUE(waitFor([&] { return window_.enabled(IDOK); }));
    EXPECT_FALSE(window_.ended());
    EXPECT_TRUE(waitFor([] { return !testRunActive(); }));
    // In the emergency field: Start.
    window_.keyOn(window_.item(IDC_EDIT_EMERGENCY), VK_RETURN);
    EXPECT_TRUE(waitFor([&] { return !window_.enabled(IDOK); }));
    // Start disabled: Enter in a list does nothing.
    window_.keyOn(window_.item(IDC_LIST_NODEINFO), VK_RETURN);
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(window_.enabled(IDOK));
    EXPECT_FALSE(window_.ended());
    // Stop focused: the run stops.
    window_.keyOn(window_.item(IDC_BTN_STOP), VK_RETURN);
    EXPECT_TRUE(waitFor([&] { return window_.enabled(IDOK); }));
    // Esc, in the middle of whatever runs: the window closes, the run ended.
    window_.keyOn(window_.item(IDC_EDIT_EMERGENCY), VK_ESCAPE);
    EXPECT_TRUE(waitFor([&] { return window_.ended(); }));
    EXPECT_FALSE(testRunActive());
    EXPECT_FALSE(uartPortIsOpen());
}

TEST_F(WindowWin32Test, IdentityWriteFromAClickOnItsRow)
{
    start();
    // A click on row 1 (hardware version): the entry dialog; the operator
    // types the value and presses Enter.
    auto clickRow = [&](int row) {
        RECT area{LVIR_BOUNDS, 0, 0, 0};
        SendMessageW(window_.item(IDC_LIST_DEVINFO), LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&area));
        const LPARAM at = MAKELPARAM(area.left + 20, (area.top + area.bottom) / 2);
        PostMessageW(window_.item(IDC_LIST_DEVINFO), WM_LBUTTONDOWN, MK_LBUTTON, at);
        PostMessageW(window_.item(IDC_LIST_DEVINFO), WM_LBUTTONUP, 0, at);
    };
    auto type = [&](HWND entry, const wchar_t* value) {
        HWND field = GetDlgItem(entry, IDC_EDIT_VALUE);
        for (const wchar_t* c = value; *c; ++c) PostMessageW(field, WM_CHAR, *c, 1);
        return field;
    };
    clickRow(1);
    HWND entry = window_.modal("设置");
    ASSERT_TRUE(entry);
    Window::keyPress(type(entry, L"1A2b"), VK_RETURN);
    EXPECT_TRUE(waitFor([&] { return !IsWindow(entry); }));
    // The next identity read shows what was written, in the row written.
    EXPECT_TRUE(waitFor([&] { return window_.cell(IDC_LIST_DEVINFO, 1, 1) == "0x00001a2b"; }))
        << window_.cell(IDC_LIST_DEVINFO, 1, 1);

    // Not a number: the box "参数错误" titled "错误", and nothing written.
    const std::string code = window_.cell(IDC_LIST_DEVINFO, 3, 1);
    clickRow(3);
    entry = window_.modal("设置");
    ASSERT_TRUE(entry);
    Window::keyPress(type(entry, L"0x12"), VK_RETURN);
    HWND error = window_.modal("错误");
    ASSERT_TRUE(error);
    EXPECT_EQ(textOf(GetDlgItem(error, 0xFFFF)), "参数错误");
    EXPECT_EQ(GetWindow(error, GW_OWNER), window_.hwnd);
    boxOk(error);
    // Cancel focused and Enter: nothing written either.
    clickRow(3);
    entry = window_.modal("设置");
    ASSERT_TRUE(entry);
    type(entry, L"77");
    window_.keyOn(GetDlgItem(entry, IDCANCEL), VK_RETURN);
    EXPECT_TRUE(waitFor([&] { return !IsWindow(entry); }));
    std::this_thread::sleep_for(1500ms);  // a few cycles
    EXPECT_EQ(window_.cell(IDC_LIST_DEVINFO, 3, 1), code);
}

TEST_F(WindowWin32Test, AboutFromTheSystemMenu)
{
    PostMessageW(window_.hwnd, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    HWND about = window_.modal("Orvan-LK420演示程序说明");
    ASSERT_TRUE(about);
    EXPECT_EQ(textOf(GetDlgItem(about, IDC_ABOUT_VERSION)), std::string("版本 ") + kQuillonVersion);
    EXPECT_EQ(LOWORD(SendMessageW(about, DM_GETDEFID, 0, 0)), IDOK);
    // Centred on the window, and the window on the screen's work area.
    auto centre = [](RECT r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; };
    RECT aboutArea{}, mainArea{};
    GetWindowRect(about, &aboutArea);
    GetWindowRect(window_.hwnd, &mainArea);
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    for (auto [inner, outer] : {std::pair{aboutArea, mainArea}, std::pair{mainArea, work}}) {
        EXPECT_LE(std::abs(centre(inner).x - centre(outer).x), 1);
        EXPECT_LE(std::abs(centre(inner).y - centre(outer).y), 1);
    }
    Window::keyPress(GetDlgItem(about, IDOK), VK_ESCAPE);
    EXPECT_TRUE(waitFor([&] { return !IsWindow(about); }));
    EXPECT_FALSE(window_.ended());  // Esc ended the About box, not the window
}

// The mouse resting on the port list shows the device behind the selected
// port; on the disabled port parameter field, its whole text.
TEST_F(WindowWin32Test, TipsShowWhatThePortControlsCannot)
{
    auto tipAt = [&](HWND control) {
        RECT area{};
        GetWindowRect(control, &area);
        SetCursorPos(area.left + 5, (area.top + area.bottom) / 2);
        std::string shown;
        waitFor(
            [&] {
                std::pair<HWND, std::string*> context{nullptr, &shown};
                EnumThreadWindows(
                    GetWindowThreadProcessId(window_.hwnd, nullptr),
                    [](HWND candidate, LPARAM p) -> BOOL {
                        wchar_t name[32] = {};
                        GetClassNameW(candidate, name, 32);
                        if (std::wstring(name) == TOOLTIPS_CLASSW && IsWindowVisible(candidate))
                            *reinterpret_cast<std::pair<HWND, std::string*>*>(p)->second = textOf(candidate);
                        return TRUE;
                    },
                    reinterpret_cast<LPARAM>(&context));
                return !shown.empty();
            },
            5000ms);
        SetCursorPos(0, 0);
        std::this_thread::sleep_for(300ms);
        return shown;
    };
    window_.selectCombo(IDC_COMBO_PORT, testCom() - 1);
    EXPECT_EQ(tipAt(window_.item(IDC_COMBO_PORT)), "\\\\.\\COM" + std::to_string(testCom()));
    start();
    EXPECT_EQ(tipAt(window_.item(IDC_EDIT_PORTPARAM)), window_.text(IDC_EDIT_PORTPARAM));
}

TEST_F(WindowWin32Test, NoPortSelectedShowsTheOpenBox)
{
    window_.selectCombo(IDC_COMBO_PORT, -1);
    window_.click(IDC_BTN_HELP);  // the focus leaves the list
    HWND help = window_.modal("Quillon");
    ASSERT_TRUE(help);
    boxOk(help);
    EXPECT_TRUE(waitFor([&] { return !IsWindow(help); }));
    window_.click(IDOK);
    HWND box = window_.modal("警告");
    ASSERT_TRUE(box);
    EXPECT_EQ(textOf(GetDlgItem(box, 0xFFFF)), "打开失败");
    boxOk(box);
    // The run starts all the same; Close ends it after its silent cycle.
    EXPECT_TRUE(waitFor([&] { return !window_.enabled(IDOK); }));
    EXPECT_EQ(window_.text(IDC_EDIT_PORTPARAM), "COM0，波特率：115200，数据位：8，起始位：1，停止位：1");
    window_.click(IDCANCEL);
    EXPECT_TRUE(waitFor([&] { return window_.ended(); }, 60000ms));
}

// The 打开失败 box has no owner, and nothing keeps it above the main window
// as an owner would: it is topmost, in the foreground and centred on the
// main window; raised over it, the main window gives it back the foreground
// on a click (through the window system, as the mouse gives it), on its
// title bar's close box and when it is activated.
TEST_F(WindowWin32Test, OpenFailedBoxCannotBeHiddenBehindTheWindow)
{
    const int absent = testCom() == 9 ? 8 : 9;  // a port with nothing behind it
    window_.selectCombo(IDC_COMBO_PORT, absent - 1);
    window_.click(IDOK);
    HWND box = window_.modal("警告");
    ASSERT_TRUE(box);
    EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);
    EXPECT_TRUE(GetWindowLongW(box, GWL_EXSTYLE) & WS_EX_TOPMOST);
    auto centre = [](HWND w) {
        RECT r{};
        GetWindowRect(w, &r);
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    };
    EXPECT_LE(std::abs(centre(box).x - centre(window_.hwnd).x), 1);
    EXPECT_LE(std::abs(centre(box).y - centre(window_.hwnd).y), 1);
    EXPECT_TRUE(waitFor([&] { return GetForegroundWindow() == box; }, 5000ms));
    // Above the main window in the stacking order, also once the main window
    // is raised to the top.
    auto boxAbove = [&] {
        for (HWND w = GetWindow(window_.hwnd, GW_HWNDPREV); w; w = GetWindow(w, GW_HWNDPREV))
            if (w == box) return true;
        return false;
    };
    auto raiseMain = [&] {
        SetWindowPos(window_.hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        SetForegroundWindow(window_.hwnd);
    };
    raiseMain();
    EXPECT_TRUE(waitFor([&] { return boxAbove() && GetForegroundWindow() == box; }, 5000ms));
    // Another window in the foreground, then a click on the main window,
    // away from the box.
    const HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_POPUP | WS_VISIBLE, 0, 0, 40, 40, nullptr,
                                       nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(other);
    SetForegroundWindow(other);
    EXPECT_TRUE(waitFor(
        [&] {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            return GetForegroundWindow() == other;
        },
        5000ms));
    RECT main{};
    GetWindowRect(window_.hwnd, &main);
    SetCursorPos(main.left + 40, main.bottom - 20);
    INPUT press[2] = {};
    press[0].type = press[1].type = INPUT_MOUSE;
    press[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    press[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(2, press, sizeof(INPUT));
    EXPECT_TRUE(waitFor([&] { return GetForegroundWindow() == box; }, 5000ms));
    DestroyWindow(other);
    // The main window's close box.
    raiseMain();
    PostMessageW(window_.hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(waitFor([&] { return GetForegroundWindow() == box; }, 5000ms));
    EXPECT_FALSE(window_.ended());
    // The box still has the keys: Esc ends it, and the run goes on.
    Window::keyPress(GetDlgItem(box, IDOK), VK_ESCAPE);
    ASSERT_TRUE(waitFor([&] { return !IsWindow(box); }, 5000ms));
    EXPECT_TRUE(waitFor([&] { return !window_.enabled(IDOK); }, 5000ms));
    SetCursorPos(0, 0);
}

// Without a converter the run's Chinese texts (the network time) are a
// problem: it is shown once in a box, and the run goes on.
TEST_F(WindowWin32Test, TextProblemIsShownOnceInABox)
{
    struct Withheld {
        Withheld() { gbk::converterWithhold(true); }
        ~Withheld() { gbk::converterWithhold(false); }
    } withheld;
    start();
    HWND box = window_.modal("警告");
    ASSERT_TRUE(box);
    const std::string text = textOf(GetDlgItem(box, 0xFFFF));
    EXPECT_EQ(text.rfind("文字转换失败：", 0), 0u) << text;
    EXPECT_NE(text.find("no converter"), std::string::npos) << text;
    EXPECT_TRUE(testRunActive());
    boxOk(box);
    EXPECT_TRUE(waitFor([&] { return !IsWindow(box); }));
    // Several lamp ticks and cycles later: no second box.
    EXPECT_FALSE(window_.modal("", 3500ms));
    window_.click(IDC_BTN_STOP);
    EXPECT_TRUE(waitFor([] { return !testRunActive(); }));
}

// Ends the test program with a message when a case has not ended within
// `limit`: a case that hangs in a modal loop cannot fail by itself.
class HangGuard {
public:
    HangGuard(std::string what, std::chrono::seconds limit)
        : watcher_([this, what, limit] {
              std::unique_lock<std::mutex> hold(lock_);
              if (!ended_cv_.wait_for(hold, limit, [this] { return ended_; })) {
                  std::fprintf(stderr, "FAIL: %s did not end within %lld s\n", what.c_str(),
                               static_cast<long long>(limit.count()));
                  std::fflush(stderr);
                  std::_Exit(1);
              }
          })
    {
    }
    ~HangGuard()
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            ended_ = true;
        }
        ended_cv_.notify_all();
        watcher_.join();
    }

private:
    std::mutex lock_;
    std::condition_variable ended_cv_;
    bool ended_ = false;
    std::thread watcher_;
};

// Every handler that shows a box or a dialog, with each of the window's
// other controls pressed while it is up: Start, Stop, 改变波特率 and 关闭
// clicked, and the main window's close box, posted to the main window
// (which the box has disabled, so only a program can reach it), then Esc or
// Alt+F4 to the box, which end it. Nothing given to the main window runs
// while the box is up; the handler then finishes; Close ends the window.
enum class BoxOf { start, baudChange, entry, paramError, help, about };
struct BoxCase {
    const char* name;
    BoxOf handler;
    bool escEnds;  // Esc ends the box, else Alt+F4
};
class BoxUpTable : public ::testing::TestWithParam<BoxCase> {};

TEST_P(BoxUpTable, ControlsPressedWhileTheBoxIsUpDoNothing)
{
    const BoxCase c = GetParam();
    const HangGuard guard(c.name, std::chrono::seconds(c.handler == BoxOf::start ? 70 : 30));
    Window window;
    ASSERT_TRUE(window.hwnd);
    const int absent = testCom() == 9 ? 8 : 9;  // a port with nothing behind it
    auto start = [&](int port) {
        window.selectCombo(IDC_COMBO_PORT, port - 1);
        window.click(IDOK);
    };
    if (c.handler == BoxOf::baudChange) {
        start(testCom());
        ASSERT_TRUE(waitFor([&] { return !window.cell(IDC_LIST_DEVINFO, 6, 1).empty(); }));
    }
    std::string title = "警告";
    switch (c.handler) {
        case BoxOf::start:
            start(absent);
            break;
        case BoxOf::baudChange:
            window.selectCombo(IDC_COMBO_PORT, absent - 1);
            window.click(IDC_BTN_CHANGEBAUD);
            break;
        case BoxOf::entry:
        case BoxOf::paramError: {
            title = c.handler == BoxOf::entry ? "设置" : "错误";
            RECT area{LVIR_BOUNDS, 0, 0, 0};
            SendMessageW(window.item(IDC_LIST_DEVINFO), LVM_GETITEMRECT, 3, reinterpret_cast<LPARAM>(&area));
            const LPARAM at = MAKELPARAM(area.left + 20, (area.top + area.bottom) / 2);
            PostMessageW(window.item(IDC_LIST_DEVINFO), WM_LBUTTONDOWN, MK_LBUTTON, at);
            PostMessageW(window.item(IDC_LIST_DEVINFO), WM_LBUTTONUP, 0, at);
            if (c.handler == BoxOf::paramError) {
                HWND entry = window.modal("设置");
                ASSERT_TRUE(entry);
                HWND field = GetDlgItem(entry, IDC_EDIT_VALUE);
                for (const wchar_t* ch = L"0x12"; *ch; ++ch) PostMessageW(field, WM_CHAR, *ch, 1);
                Window::keyPress(field, VK_RETURN);
            }
            break;
        }
        case BoxOf::help:
            title = "Quillon";
            window.click(IDC_BTN_HELP);
            break;
        case BoxOf::about:
            title = "Orvan-LK420演示程序说明";
            PostMessageW(window.hwnd, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
            break;
    }
    HWND box = window.modal(title);
    ASSERT_TRUE(box) << title;
    EXPECT_FALSE(IsWindowEnabled(window.hwnd)) << "the box takes the window's input";
    const std::string param = window.text(IDC_EDIT_PORTPARAM);
    const bool startEnabled = window.enabled(IDOK);
    for (int id : {IDOK, IDC_BTN_STOP, IDC_BTN_CHANGEBAUD, IDCANCEL}) window.click(id);
    PostMessageW(window.hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(IsWindow(box) && IsWindowVisible(box));
    EXPECT_FALSE(window.ended());
    EXPECT_EQ(window.text(IDC_EDIT_PORTPARAM), param);
    EXPECT_EQ(window.enabled(IDOK), startEnabled);
    if (c.escEnds) {
        HWND focus = GetDlgItem(box, c.handler == BoxOf::entry ? IDC_EDIT_VALUE : IDOK);
        Window::keyPress(focus ? focus : box, VK_ESCAPE);
    } else {
        PostMessageW(box, WM_SYSCOMMAND, SC_CLOSE, 0);
    }
    ASSERT_TRUE(waitFor([&] { return !IsWindow(box); }, 5000ms));
    EXPECT_FALSE(window.modal("", 500ms)) << "no other box came up";
    EXPECT_FALSE(window.ended());
    // What the handler did once its box had gone, and nothing else.
    const std::string absentParam =
        "COM" + std::to_string(absent) + "，波特率：115200，数据位：8，起始位：1，停止位：1";
    switch (c.handler) {
        case BoxOf::start:
            EXPECT_TRUE(waitFor([&] { return !window.enabled(IDOK); }, 5000ms));
            EXPECT_EQ(window.text(IDC_EDIT_PORTPARAM), absentParam);
            break;
        case BoxOf::baudChange:
            EXPECT_TRUE(waitFor([&] { return window.text(IDC_EDIT_PORTPARAM) == absentParam; }, 5000ms));
            // Back to the module, so that the run's cycle ends at once.
            window.selectCombo(IDC_COMBO_PORT, testCom() - 1);
            window.click(IDC_BTN_CHANGEBAUD);
            EXPECT_TRUE(waitFor([&] { return window.text(IDC_EDIT_PORTPARAM) != absentParam; }));
            break;
        default:
            EXPECT_TRUE(window.enabled(IDOK));
            EXPECT_FALSE(testRunActive());
            break;
    }
    window.click(IDCANCEL);
    EXPECT_TRUE(waitFor([&] { return window.ended(); }, 60000ms));
}

INSTANTIATE_TEST_SUITE_P(EveryBox, BoxUpTable,
                         ::testing::Values(BoxCase{"StartOpenFailedEsc", BoxOf::start, true},
                                           BoxCase{"BaudChangeOpenFailedAltF4", BoxOf::baudChange, false},
                                           BoxCase{"IdentityEntryEsc", BoxOf::entry, true},
                                           BoxCase{"IdentityEntryAltF4", BoxOf::entry, false},
                                           BoxCase{"ParamErrorEsc", BoxOf::paramError, true},
                                           BoxCase{"HelpAltF4", BoxOf::help, false},
                                           BoxCase{"AboutEsc", BoxOf::about, true}),
                         [](const ::testing::TestParamInfo<BoxCase>& info) {
                             return std::string(info.param.name);
                         });

// The port of a module that never answers (QUILLON_TEST_SILENT_COM); 0
// when the Linux side gave none.
int silentCom()
{
    const char* com = std::getenv("QUILLON_TEST_SILENT_COM");
    return com ? std::atoi(com) : 0;
}

// Close during a run, by each of its routes, against the answering and the
// silent module: the run ends after the exchange in progress, at most one
// wait (2.5 s), then the window closes. The guard fails a close that waits
// out the silent cycle (13 waits); the Linux side checks that the silent
// module got no command after the one in progress.
enum class CloseBy { button, closeBox, esc };
struct CloseCase {
    const char* name;
    CloseBy route;
    bool silent;
};
class CloseTable : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseTable, CloseEndsTheRunAfterTheExchangeInProgress)
{
    const CloseCase c = GetParam();
    if (c.silent && !silentCom()) GTEST_SKIP() << "no silent module (QUILLON_TEST_SILENT_COM)";
    const HangGuard guard(c.name, std::chrono::seconds(20));
    Window window;
    ASSERT_TRUE(window.hwnd);
    window.selectCombo(IDC_COMBO_PORT, (c.silent ? silentCom() : testCom()) - 1);
    window.click(IDOK);
    ASSERT_TRUE(waitFor([&] { return !window.enabled(IDOK); }));
    if (c.silent) {
        // The first wait runs.
        std::this_thread::sleep_for(300ms);
    } else {
        ASSERT_TRUE(waitFor([&] { return !window.cell(IDC_LIST_DEVINFO, 6, 1).empty(); }));
    }
    switch (c.route) {
        case CloseBy::button:
            window.click(IDCANCEL);
            break;
        case CloseBy::closeBox:
            PostMessageW(window.hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
            break;
        case CloseBy::esc:
            window.keyOn(window.item(IDC_EDIT_EMERGENCY), VK_ESCAPE);
            break;
    }
    EXPECT_TRUE(waitFor([&] { return window.ended(); }));
    EXPECT_FALSE(testRunActive());
    EXPECT_FALSE(uartPortIsOpen());
}

INSTANTIATE_TEST_SUITE_P(EveryRoute, CloseTable,
                         ::testing::Values(CloseCase{"ButtonAnswering", CloseBy::button, false},
                                           CloseCase{"ButtonSilent", CloseBy::button, true},
                                           CloseCase{"CloseBoxAnswering", CloseBy::closeBox, false},
                                           CloseCase{"CloseBoxSilent", CloseBy::closeBox, true},
                                           CloseCase{"EscAnswering", CloseBy::esc, false},
                                           CloseCase{"EscSilent", CloseBy::esc, true}),
                         [](const ::testing::TestParamInfo<CloseCase>& info) {
                             return std::string(info.param.name);
                         });

// Start and Stop against a module that does not answer, then 改变波特率:
// the wait runs out, the timeout is counted and logged with its message,
// and the port is reopened at the new rate. Every wait a tenth of its time.
TEST_F(WindowWin32Test, BaudChangeAfterStopWithASilentModule)
{
    if (!silentCom()) GTEST_SKIP() << "no silent module (QUILLON_TEST_SILENT_COM)";
    struct ShortWaits {
        ShortWaits() { waitDivisorSet(10); }
        ~ShortWaits() { waitDivisorSet(1); }
    } shortWaits;
    const HangGuard guard("BaudChangeAfterStopWithASilentModule", std::chrono::seconds(60));
    window_.selectCombo(IDC_COMBO_PORT, silentCom() - 1);
    window_.click(IDOK);
    ASSERT_TRUE(waitFor([&] { return !window_.enabled(IDOK); }));
    window_.click(IDC_BTN_STOP);
    ASSERT_TRUE(waitFor([] { return !testRunActive(); }));
    const int counted = std::atoi(window_.text(IDC_EDIT_TIMEOUTS).c_str());
    EXPECT_EQ(counted, 13);  // the whole silent cycle
    const std::string log = "testCOM" + std::to_string(silentCom()) + ".txt";
    window_.selectCombo(IDC_COMBO_BAUD, 4);
    window_.click(IDC_BTN_CHANGEBAUD);
    EXPECT_TRUE(waitFor([&] { return window_.text(IDC_EDIT_PORTPARAM).find("19200") != std::string::npos; }));
    EXPECT_EQ(window_.text(IDC_EDIT_TIMEOUTS), std::to_string(counted + 1));
    EXPECT_EQ(uartPortRate(), 19200u);
    std::FILE* file = std::fopen(log.c_str(), "rb");
    ASSERT_TRUE(file) << log;
    std::string records;
    char chunk[512];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) records.append(chunk, n);
    std::fclose(file);
    const std::string last = utf8ToGbk("设置串口波特率超时！") + "\r\n";
    EXPECT_TRUE(records.size() >= last.size() &&
                records.compare(records.size() - last.size(), last.size(), last) == 0)
        << records.size();
}

}  // namespace

int main(int argc, char** argv)
{
    commonControlsInit();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
