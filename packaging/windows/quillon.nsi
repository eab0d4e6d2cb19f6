; SPDX-License-Identifier: MIT
; The Windows installer of Quillon, built by makensis (make windows) from
; the staged files of the zip:
;   makensis -DVERSION=0.2.0 -DVERSION4=0.2.0.0 -DSTAGE=<dir> -DOUTFILE=<exe> -DICON=<ico> quillon.nsi
;
; Installs for the user who runs it, without administrator rights: the
; programs in %LOCALAPPDATA%\Programs\Quillon (or the folder picked), a
; Start-menu entry for the window, and an uninstaller registered under
; HKCU\...\Uninstall\Quillon, which "Apps & features" lists. The Start-menu
; entry starts the window in the user's Documents folder, where its log
; testCOM<n>.txt goes (a program's folder may not be writable).
; Silent: quillon-setup-<version>.exe /S [/D=<folder>], uninstall.exe /S.
;
; Its pages speak Simplified Chinese where the system's language is Chinese
; (PRC, Singapore) and English everywhere else, English being the first
; language (NSIS takes the one of the system's interface language, else
; the first). The language it ran in is kept with its settings, and the
; uninstaller speaks it too.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true
RequestExecutionLevel user

!include "MUI2.nsh"
!include "FileFunc.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillon"
!define SETTINGS_KEY "Software\Quillon"
!define PUBLISHER "The Quillon developers"

Name "Quillon ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Quillon"
InstallDirRegKey HKCU "${SETTINGS_KEY}" "InstallDir"
BrandingText "Quillon ${VERSION}"

VIProductVersion "${VERSION4}"
VIAddVersionKey /LANG=0 "ProductName" "Quillon"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "Quillon ${VERSION} setup"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright (c) 2026 ${PUBLISHER}, MIT licence"

!define MUI_LANGDLL_REGISTRY_ROOT "HKCU"
!define MUI_LANGDLL_REGISTRY_KEY "${SETTINGS_KEY}"
!define MUI_LANGDLL_REGISTRY_VALUENAME "Language"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\quillon.exe"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"

!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

LangString SHORTCUT_TEXT ${LANG_ENGLISH} "Test an Orvan-LK420 CANopen gateway module over a COM port"
LangString SHORTCUT_TEXT ${LANG_SIMPCHINESE} "通过串口测试 Orvan-LK420 CANopen 网关模块"

Function un.onInit
  !insertmacro MUI_UNGETLANGUAGE
FunctionEnd

Section "Quillon"
  SetOutPath "$INSTDIR"
  File "${STAGE}\quillon.exe"
  File "${STAGE}\quillon-run.exe"
  File "${STAGE}\README.txt"
  File "${STAGE}\LICENSE.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The shortcut's working folder is $OUTDIR: the user's Documents.
  StrCpy $OUTDIR "$DOCUMENTS"
  CreateShortCut "$SMPROGRAMS\Quillon.lnk" "$INSTDIR\quillon.exe" "" "$INSTDIR\quillon.exe" 0 \
                 SW_SHOWNORMAL "" "$(SHORTCUT_TEXT)"
  SetOutPath "$INSTDIR"

  WriteRegStr HKCU "${SETTINGS_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${SETTINGS_KEY}" "Language" "$LANGUAGE"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Quillon ${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quillon.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; Only what the installer put there: a log or a port map the user left in
; the folder stays, and so does the folder then.
Section "Uninstall"
  Delete "$INSTDIR\quillon.exe"
  Delete "$INSTDIR\quillon-run.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; The per-user programs folder, should the installer have made it.
  RMDir "$LOCALAPPDATA\Programs"
  Delete "$SMPROGRAMS\Quillon.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "${SETTINGS_KEY}"
SectionEnd
