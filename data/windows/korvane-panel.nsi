; The Windows installer: korvane-panel-setup-<version>.exe. Built by the windows-package
; target (scripts/package-windows), which passes the paths and the version:
;   makensis -DVERSION=1.0 -DOUTFILE=... -DPANEL_EXE=... -DDEMO_EXE=... -DREADME=... THIS
; Debian's makensis makes a 32-bit installer unless told otherwise; a 64-bit one installs
; 64-bit programs where they belong and runs under wine64 alone.
Target amd64-unicode

!ifndef VERSION | OUTFILE | PANEL_EXE | DEMO_EXE | README
  !error "windows-package passes VERSION, OUTFILE, PANEL_EXE, DEMO_EXE and README"
!endif

!include "MUI2.nsh"
!include "FileFunc.nsh"

!define NAME "Korvane Panel"
!define PUBLISHER "Korvane panel developers"
; The Start-menu folder and the key of the entry in Add/Remove programs.
!define MENU_FOLDER "Korvane"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KorvanePanel"
!define SETTINGS_KEY "Software\Korvane\Panel"

Name "${NAME} ${VERSION}"
OutFile "${OUTFILE}"
Unicode true
SetCompressor /SOLID lzma
; Program Files for every user of the machine; the settings stay each user's own, under
; %APPDATA%\korvane, and are left there by the uninstaller.
RequestExecutionLevel admin
InstallDir "$PROGRAMFILES64\${NAME}"
InstallDirRegKey HKLM "${SETTINGS_KEY}" "InstallDir"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0.0"
VIAddVersionKey "ProductName" "${NAME}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${NAME} ${VERSION} setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "Copyright 2026 The Korvane panel developers"

!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\korvane-demo.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start the demo (the panel on a virtual board)"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Korvane Panel"
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "/oname=korvane-panel.exe" "${PANEL_EXE}"
  File "/oname=korvane-demo.exe" "${DEMO_EXE}"
  File "/oname=README.txt" "${README}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "$SMPROGRAMS\${MENU_FOLDER}"
  CreateShortcut "$SMPROGRAMS\${MENU_FOLDER}\Korvane Panel.lnk" "$INSTDIR\korvane-panel.exe" "" \
    "$INSTDIR\korvane-panel.exe" 0 SW_SHOWNORMAL "" "The motor-speed controller's panel, on COM1"
  CreateShortcut "$SMPROGRAMS\${MENU_FOLDER}\Korvane Panel Demo.lnk" "$INSTDIR\korvane-demo.exe" "" \
    "$INSTDIR\korvane-demo.exe" 0 SW_SHOWNORMAL "" "The panel on a virtual board, no hardware needed"

  WriteRegStr HKLM "${SETTINGS_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\korvane-panel.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\${MENU_FOLDER}\Korvane Panel.lnk"
  Delete "$SMPROGRAMS\${MENU_FOLDER}\Korvane Panel Demo.lnk"
  RMDir "$SMPROGRAMS\${MENU_FOLDER}"

  Delete "$INSTDIR\korvane-panel.exe"
  Delete "$INSTDIR\korvane-demo.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\uninstall.exe"
  ; Only if empty: files of the user's own put there stay.
  RMDir "$INSTDIR"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "${SETTINGS_KEY}"
  DeleteRegKey /ifempty HKLM "Software\Korvane"
SectionEnd
