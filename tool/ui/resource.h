// Resource and control numbers of the window, the About box and the value
// entry dialog, and the texts they show.
#ifndef QUILLON_UI_RESOURCE_H
#define QUILLON_UI_RESOURCE_H

#include "testWindow.h"

namespace quillon {

// Dialog templates.
constexpr int IDD_ABOUTBOX = 100;
constexpr int IDD_QUILLON_DIALOG = 102;
constexpr int IDD_SETDEVINFO = 138;

// Icon, images, strings, menu commands, timers.
constexpr int IDR_MAINFRAME = 128;
constexpr int IDB_LAMP_RED = 135;
constexpr int IDB_LAMP_GREEN = 136;
constexpr int IDS_ABOUTBOX = 101;
constexpr unsigned IDM_ABOUTBOX = 0x0010;
constexpr int IDT_LAMP = 1;

// System commands of the window's menu, as the dialog system numbers them.
constexpr unsigned SC_MINIMIZE = 0xF020;
constexpr unsigned SC_CLOSE = 0xF060;

// Buttons shared by every dialog.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// Controls of the main window (the six the engine writes are in testWindow.h).
constexpr int IDC_STATUS_LAMP = 1008;
constexpr int IDC_COMBO_BAUD = 1010;
constexpr int IDC_EDIT_PORTPARAM = 1011;
constexpr int IDC_BTN_SETPORT = 1012;
constexpr int IDC_BTN_STOP = 1013;
constexpr int IDC_BTN_CHANGEBAUD = 1014;
constexpr int IDC_COMBO_PORT = 1015;
constexpr int IDC_EDIT_EMERGENCY = 1017;
constexpr int IDC_BTN_EMERGENCY = 1018;
constexpr int IDC_BTN_HELP = 1019;

// Control of the value entry dialog.
constexpr int IDC_EDIT_VALUE = 1009;

// Texts (UTF-8 here; the tool's character set is GBK).
inline constexpr char kProgramName[] = "Quillon";
inline constexpr char kMainCaption[] = "Orvan_Demo";
inline constexpr char kAboutMenuText[] = "关于 Quillon(&A)...";  // IDS_ABOUTBOX
inline constexpr char kPortParamFormat[] = "COM%1，波特率：%2，数据位：8，起始位：1，停止位：1";
inline constexpr char kBaudTimeoutMessage[] = "设置串口波特率超时！";
inline constexpr char kEmergencyInitial[] = "11 22 33 44 55";
inline constexpr char kOpenFailedText[] = "打开失败";
inline constexpr char kOpenFailedCaption[] = "警告";
inline constexpr char kParamErrorText[] = "参数错误";
inline constexpr char kParamErrorCaption[] = "错误";
inline constexpr char kOkText[] = "确定";

inline constexpr char kHelpText[] =
    "该程序为Orvan-LK420串口通信演示程序，配合Orvan评估板使用，\r\n"
    "使用PC可用的串口与Orvan评估板连接，并且需短接评估板UART1。\r\n"
    "点击 \"开始测试\" 软件自动循环的执行读写Orvan-LK420缓存区、\r\n"
    "状态以及网络时间等，紧急代码需要手动发送，可手动更改通信串\r\n"
    "口波特率！";

inline constexpr char kAboutCaption[] = "Orvan-LK420演示程序说明";
inline constexpr char kAboutTitle[] = "Orvan-LK420演示程序";
inline constexpr char kAboutText[] =
    "该程序为Orvan-LK420串口通信演示程序，配合Orvan评估板使用，使用PC可用的串口与Orvan评估板连接，"
    "并且需短接评估板UART1。点击 \"开始测试\" 程序使自动循环的执行读写Orvan-LK420缓存区、状态以及网络时间等，"
    "紧急代码需要手动发送，可手动更改通信串口波特率。";

inline constexpr char kSetDevInfoCaption[] = "设置";
// Before the release number in the About box.
inline constexpr char kVersionLabel[] = "版本 ";

}  // namespace quillon

#endif  // QUILLON_UI_RESOURCE_H
