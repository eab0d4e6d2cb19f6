/* SPDX-License-Identifier: MIT */
// Resource and control numbers of the window, the About box and the value
// entry dialog, and the texts they show.
#ifndef QUILLON_DIALOG_RESOURCE_H
#define QUILLON_DIALOG_RESOURCE_H

// The numbers are macros, as a resource header's are: the resource compiler
// reads this file too (it defines RC_INVOKED), and the texts below are C++.
#ifdef RC_INVOKED
// The six controls the engine writes (testWindow.h holds them for C++).
#define IDC_LIST_DEVINFO 1000
#define IDC_LIST_INPUT 1003
#define IDC_LIST_OUTPUT 1004
#define IDC_LIST_NODEINFO 1005
#define IDC_EDIT_TIMEOUTS 1009
#define IDC_EDIT_NETTIME 1016
#else
#include "testWindow.h"
#endif

// Dialog templates.
#define IDD_ABOUTBOX 100
#define IDD_QUILLON_DIALOG 102
#define IDD_SETDEVINFO 138

// Icon, images, strings, menu commands, timers.
#define IDR_MAINFRAME 128
#define IDB_LAMP_RED 135
#define IDB_LAMP_GREEN 136
#define IDS_ABOUTBOX 101
#define IDM_ABOUTBOX 0x0010
#define IDT_LAMP 1

// System commands of the window's menu and the buttons every dialog has, as
// the dialog system numbers them (its own headers may have them already).
#ifndef SC_MINIMIZE
#define SC_MINIMIZE 0xF020
#endif
#ifndef SC_CLOSE
#define SC_CLOSE 0xF060
#endif
#ifndef IDOK
#define IDOK 1
#endif
#ifndef IDCANCEL
#define IDCANCEL 2
#endif

// Controls of the main window (the six the engine writes are above).
#define IDC_STATUS_LAMP 1008
#define IDC_COMBO_BAUD 1010
#define IDC_EDIT_PORTPARAM 1011
#define IDC_BTN_SETPORT 1012
#define IDC_BTN_STOP 1013
#define IDC_BTN_CHANGEBAUD 1014
#define IDC_COMBO_PORT 1015
#define IDC_EDIT_EMERGENCY 1017
#define IDC_BTN_EMERGENCY 1018
#define IDC_BTN_HELP 1019
// Controls of the About box (its version line) and the value entry dialog.
#define IDC_ABOUT_VERSION 1020
#define IDC_EDIT_VALUE 1009

#ifndef RC_INVOKED
namespace quillon {

// Texts (UTF-8 here; the tool's character set is GBK).
inline constexpr char kProgramName[] = "Quillon";
inline constexpr char kMainCaption[] = "Orvan_Demo";
inline constexpr char kAboutMenuText[] = "关于 Quillon(&A)...";  // IDS_ABOUTBOX
inline constexpr char kPortParamFormat[] = "COM%u，波特率：%u，数据位：8，起始位：1，停止位：1";
inline constexpr char kEmergencyInitial[] = "11 22 33 44 55";
inline constexpr char kOpenFailedText[] = "打开失败";
inline constexpr char kOpenFailedCaption[] = "警告";
// A text conversion's problem line follows the lead.
inline constexpr char kTextProblemLead[] = "文字转换失败：";
inline constexpr char kTextProblemCaption[] = "警告";
inline constexpr char kParamErrorText[] = "参数错误";
inline constexpr char kParamErrorCaption[] = "错误";
inline constexpr char kOkText[] = "确定";
// An identity-write name with a character that has no GBK form, titled
// kParamErrorCaption.
inline constexpr char kNameNotGbkText[] = "参数错误：名称中有无法用GBK编码表示的字符";
// Notices of a run, each shown once a run in a box titled kNoticeCaption.
inline constexpr char kNoticeCaption[] = "警告";
inline constexpr char kLineEchoesText[] =
    "串口线路把发送的每一帧原样送回，没有模块应答。请检查接线：发送端与接收端可能短接了。";
// The log's path and the system's reason follow.
inline constexpr char kLogWriteFailedLead[] = "无法写入超时记录文件：";
// A port map that cannot be read, on the window's first open: its path and
// the reason follow.
inline constexpr char kPortMapUnreadableLead[] = "无法读取串口映射文件，其中的串口未映射：";
// A lost and a restored link, in the port parameter field's tip.
inline constexpr char kLinkLostText[] = "串口断开，正在重试";
inline constexpr char kLinkRestoredText[] = "串口已恢复";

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
#endif  // RC_INVOKED

#endif  // QUILLON_DIALOG_RESOURCE_H
