; The Windows installer: lumavo.exe (and Microsoft's WebView2 loader with its licence notice, when the build
; ships them) for the current user alone, into their own programs folder, with a Start-menu shortcut and an
; entry in Installed apps. No elevation. cmake/installer.cmake runs makensis with the defines below.
;
; Required: PRODUCT, VERSION (x.y.z), PUBLISHER, APP_ID, EXE, ICON, OUTFILE.
; Optional: LOADER (WebView2Loader.dll), LOADER_LICENCE (its licence notice), NOTICES (the licences).
;
; Command line: /S installs silently; /LOG=<file> appends what the installer did to <file> (the lines it
; shows in its details list), for silent installs; /D=<folder> (last) installs elsewhere. The uninstaller
; takes /S and /LOG= too. Either stops with status 2 while Lumavo runs (RunningCheck).

!ifndef PRODUCT | VERSION | PUBLISHER | APP_ID | EXE | ICON | OUTFILE
  !error "makensis needs -DPRODUCT, -DVERSION, -DPUBLISHER, -DAPP_ID, -DEXE, -DICON and -DOUTFILE"
!endif

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include WinVer.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
; Where the WebView2 Runtime's installers record its version (value pv): the machine-wide one in the 32-bit
; view of HKLM, one installed without elevation in HKCU. Empty or 0.0.0.0 means not installed.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_DOWNLOAD "https://developer.microsoft.com/microsoft-edge/webview2/"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

; The same strings as lumavo.exe's own version record, which carries no copyright line either.
!pragma warning disable 9100
VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\lumavo.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var LogFile

; A running Lumavo holds lumavo.exe open: the file cannot be replaced or removed under it. Its windows are of
; the class named after the identifier (the program registers it so), which FindWindow finds in any process.
; RunningCheck <verb> <what> <again>: while one is open, asks the user to close it (Retry) or to stop
; (Cancel); a silent run stops at once. Stopping logs "Not <verb>: …" and ends with status 2.
!macro RunningCheck VERB WHAT AGAIN
  ${Do}
    FindWindow $0 "${APP_ID}"
    ${If} $0 == 0
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is running. Close its windows, then choose Retry \
      to go on with the ${WHAT}, or Cancel to stop it." /SD IDCANCEL IDRETRY +2
    Goto +2
    ${Continue}
    !insertmacro Log "Not ${VERB}: ${PRODUCT} is running; close it and ${AGAIN}"
    SetErrorLevel 2
    Quit
  ${Loop}
!macroend

; Log <text>: into the details list, and into the /LOG file when one was asked for.
!macro Log text
  Push `${text}`
  !ifdef __UNINSTALL__
    Call un.Log
  !else
    Call Log
  !endif
!macroend

; The log is UTF-16 with a byte-order mark, as Windows' own tools write text: any folder name fits.
Function Log
  Exch $0
  Push $1
  Push $2
  DetailPrint $0
  ${If} $LogFile != ""
    ClearErrors
    FileOpen $1 $LogFile a
    ${IfNot} ${Errors}
      FileSeek $1 0 END $2
      ${If} $2 == 0
        FileWriteUTF16LE /BOM $1 "$0$\r$\n"
      ${Else}
        FileWriteUTF16LE $1 "$0$\r$\n"
      ${EndIf}
      FileClose $1
    ${EndIf}
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; The same for the uninstaller, which has functions of its own.
Function un.Log
  Exch $0
  Push $1
  Push $2
  DetailPrint $0
  ${If} $LogFile != ""
    ClearErrors
    FileOpen $1 $LogFile a
    ${IfNot} ${Errors}
      FileSeek $1 0 END $2
      ${If} $2 == 0
        FileWriteUTF16LE /BOM $1 "$0$\r$\n"
      ${Else}
        FileWriteUTF16LE $1 "$0$\r$\n"
      ${EndIf}
      FileClose $1
    ${EndIf}
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/LOG=" $LogFile
  ${If} ${Errors}
    StrCpy $LogFile ""
  ${EndIf}
  ; The WebView2 Runtime releases that serve our scheme run on Windows 10 and later only.
  ${IfNot} ${AtLeastBuild} 10240
    !insertmacro Log "Not installed: ${PRODUCT} needs Windows 10 or later"
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} needs Windows 10 or later." /SD IDOK
    SetErrorLevel 1
    Quit
  ${EndIf}
  !insertmacro RunningCheck "installed" "setup" "run the setup again"
FunctionEnd

Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/LOG=" $LogFile
  ${If} ${Errors}
    StrCpy $LogFile ""
  ${EndIf}
  ; Uninstalled under it, the program would stay behind with no entry left to remove it by.
  !insertmacro RunningCheck "uninstalled" "uninstall" "uninstall again"
FunctionEnd

; WebView2RuntimeVersion: pushes the runtime's version, or "" when it is not installed.
Function WebView2RuntimeVersion
  Push $0
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == "0.0.0.0"
    StrCpy $0 ""
  ${EndIf}
  Exch $0
FunctionEnd

Section "${PRODUCT}"
  SetOutPath "$INSTDIR"
  !insertmacro Log "Installing ${PRODUCT} ${VERSION} into $INSTDIR"
  ; One that started after the check still holds the file: stop rather than report an install that is not.
  SetOverwrite try
  ClearErrors
  File "/oname=lumavo.exe" "${EXE}"
  ${If} ${Errors}
    !insertmacro Log "Not installed: $INSTDIR\lumavo.exe is in use; close ${PRODUCT} and run the setup again"
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} is running, so it cannot be replaced. Close it and run the setup \
      again." /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
  SetOverwrite on
  !ifdef LOADER
    File "/oname=WebView2Loader.dll" "${LOADER}"
  !endif
  !ifdef NOTICES
    File "/oname=NOTICES.txt" "${NOTICES}"
  !endif
  !ifdef LOADER_LICENCE
    File "/oname=WebView2Loader-LICENSE.txt" "${LOADER_LICENCE}"
  !endif
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\lumavo.exe" "" "$INSTDIR\lumavo.exe" 0 \
    SW_SHOWNORMAL "" "${PRODUCT}"
  !insertmacro Log "Start-menu shortcut: $SMPROGRAMS\${PRODUCT}.lnk"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\lumavo.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  !insertmacro Log "Uninstall entry: HKCU\${UNINSTALL_KEY}"

  ; The program cannot start without the runtime, but the runtime may well come later: install anyway.
  Call WebView2RuntimeVersion
  Pop $0
  ${If} $0 == ""
    !insertmacro Log "WebView2 Runtime: not installed"
    MessageBox MB_OK|MB_ICONEXCLAMATION "${PRODUCT} shows its pages with the Microsoft Edge WebView2 Runtime, \
      which is not installed on this computer.$\r$\n$\r$\n${PRODUCT} is installed, but it will not start until \
      the runtime is there. Get the Evergreen WebView2 Runtime from Microsoft (it is free and keeps itself up \
      to date):$\r$\n$\r$\n${WEBVIEW2_DOWNLOAD}" /SD IDOK
  ${Else}
    !insertmacro Log "WebView2 Runtime: version $0"
  ${EndIf}
  !insertmacro Log "Installed"
SectionEnd

Section "Uninstall"
  ; The program first: while it cannot go, nothing else does, and the entry stays to remove it later.
  Delete "$INSTDIR\lumavo.exe"
  ${If} ${FileExists} "$INSTDIR\lumavo.exe"
    !insertmacro Log "Not uninstalled: $INSTDIR\lumavo.exe is in use; close ${PRODUCT} and uninstall again"
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} is running, so it cannot be removed. Close it and uninstall \
      again." /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\WebView2Loader-LICENSE.txt"
  Delete "$INSTDIR\NOTICES.txt"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: whatever the user put there stays.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
