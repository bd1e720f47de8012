; The Windows installer of DPZ Attendance.
;
; Per user and without elevation, into %LOCALAPPDATA%\Programs\DPZ Attendance,
; so that an update started by the running client needs no administrator.
; It carries the client, the engine program beside it as
; attendance-engine.exe, the WebView2 loader and the licence notices, and
; makes a Start-menu shortcut, an uninstaller and the uninstaller's entry
; under the user's uninstall key.
;
; Command line of the installer:
;   (none)  the wizard: folder, progress, finish (with "Start DPZ Attendance")
;   /S      silent: no window at all, nothing started afterwards
;   /P      passive, the mode updates use: only the progress page, no
;           question; it closes itself and then starts the installed client
; An install over a running client waits until the client has let go of its
; files (the updating client exits right after it started the installer).
;
; Built natively with makensis; every input is a define:
;   makensis -DVERSION=1.5.27 -DCLIENT_DIR=build-windows \
;            -DENGINE_PROGRAM=client/binaries/attendance-engine.exe \
;            -DOUTFILE=out/dpz-attendance-1.5.27-windows-x86_64-setup.exe \
;            installer/dpz-attendance.nsi
; CLIENT_DIR holds dpz-attendance.exe, WebView2Loader.dll and
; WebView2Loader-LICENSE.txt as the Windows build leaves them.
; LOCK_WAIT_SECONDS (default 60) bounds the wait for a running client.

Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!ifndef VERSION
  !error "Name the version: -DVERSION=x.y.z"
!endif
!ifndef CLIENT_DIR
  !error "Name the Windows build's folder: -DCLIENT_DIR=path (dpz-attendance.exe, WebView2Loader.dll, WebView2Loader-LICENSE.txt)"
!endif
!ifndef ENGINE_PROGRAM
  !error "Name the engine program to install: -DENGINE_PROGRAM=path/to/attendance-engine.exe"
!endif
!ifndef OUTFILE
  !define OUTFILE "dpz-attendance-${VERSION}-windows-x86_64-setup.exe"
!endif
!ifndef LOCK_WAIT_SECONDS
  !define LOCK_WAIT_SECONDS 60
!endif

!define PRODUCT "DPZ Attendance"
!define PUBLISHER "dunothpravikzorvat"
!define CLIENT_EXE "dpz-attendance.exe"
!define ENGINE_EXE "attendance-engine.exe"
!define LOADER_DLL "WebView2Loader.dll"
!define UNINSTALLER "Uninstall DPZ Attendance.exe"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
; Keyed by the application identifier, which never changes between versions.
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\com.dunothpravikzorvat.attendance"

; The version resource needs four numbers: a pre-release or build suffix of
; the semantic version is left out of it.
!searchparse /noerrors "${VERSION}" "" VERSION_MAJOR "." VERSION_MINOR "." VERSION_PATCH_TEXT
!searchparse /noerrors "${VERSION_PATCH_TEXT}+" "" VERSION_PATCH_NOBUILD "+"
!searchparse /noerrors "${VERSION_PATCH_NOBUILD}-" "" VERSION_PATCH "-"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An update goes where the first install went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION_MAJOR}.${VERSION_MINOR}.${VERSION_PATCH}.0"
VIFileVersion "${VERSION_MAJOR}.${VERSION_MINOR}.${VERSION_PATCH}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} installer"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"

Var Passive

!define MUI_ICON "${__FILEDIR__}\..\client\icons\icon.ico"
!define MUI_UNICON "${__FILEDIR__}\..\client\icons\icon.ico"
!define MUI_ABORTWARNING

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipPageWhenPassive
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipPageWhenPassive
!define MUI_FINISHPAGE_RUN "$INSTDIR\${CLIENT_EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

Function .onInit
  StrCpy $Passive 0
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/P" $R1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
  ${EndIf}
FunctionEnd

Function SkipPageWhenPassive
  ${If} $Passive == 1
    Abort
  ${EndIf}
FunctionEnd

; Waits until no installed program file is held by a running process: a
; file still in use cannot be replaced or removed. A client that updates
; itself exits right after it has started this installer, so the wait is
; usually short; it is bounded, and then the user is told what holds it up.
; $R0 gives the message's reason ("updated" or "removed").
!macro WAIT_FOR_FILES un
Function ${un}FileInUse
  ; $R1: a path; answers in $R2 1 when the file exists and cannot be opened
  ; for writing, else 0.
  StrCpy $R2 0
  ${If} ${FileExists} "$R1"
    ClearErrors
    FileOpen $R3 "$R1" a
    ${If} ${Errors}
      StrCpy $R2 1
    ${Else}
      FileClose $R3
    ${EndIf}
  ${EndIf}
FunctionEnd

Function ${un}WaitForFilesToBeFree
  StrCpy $R4 0  ; half seconds waited
  ${Do}
    StrCpy $R5 ""
    ${ForEach} $R6 1 3 + 1
      ${Select} $R6
        ${Case} 1
          StrCpy $R1 "$INSTDIR\${CLIENT_EXE}"
        ${Case} 2
          StrCpy $R1 "$INSTDIR\${ENGINE_EXE}"
        ${CaseElse}
          StrCpy $R1 "$INSTDIR\${LOADER_DLL}"
      ${EndSelect}
      Call ${un}FileInUse
      ${If} $R2 == 1
        StrCpy $R5 $R1
        ${Break}
      ${EndIf}
    ${Next}
    ${If} $R5 == ""
      Return
    ${EndIf}
    ${If} $R4 == 0
      DetailPrint "Waiting for ${PRODUCT} to exit ($R5 is in use)"
    ${EndIf}
    IntOp $R7 ${LOCK_WAIT_SECONDS} * 2
    ${If} $R4 >= $R7
      DetailPrint "${PRODUCT} is still running: $R5 is in use"
      ${If} $Passive == 1
        MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} could not be $R0 because it is still running (the file $R5 is in use).$\r$\n$\r$\nQuit ${PRODUCT} from its tray icon and run the update again." /SD IDOK
        SetErrorLevel 3
        Abort "${PRODUCT} is still running"
      ${EndIf}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} could not be $R0 because it is still running (the file $R5 is in use).$\r$\n$\r$\nQuit ${PRODUCT} from its tray icon, then choose Retry." /SD IDCANCEL IDRETRY retry
      SetErrorLevel 3
      Abort "${PRODUCT} is still running"
      retry:
      StrCpy $R4 0
      ${Continue}
    ${EndIf}
    Sleep 500
    IntOp $R4 $R4 + 1
  ${Loop}
FunctionEnd
!macroend
!insertmacro WAIT_FOR_FILES ""
!insertmacro WAIT_FOR_FILES "un."

Section "${PRODUCT}" SectionClient
  SectionIn RO
  ${If} $Passive == 1
    SetAutoClose true
  ${EndIf}
  StrCpy $R0 "updated"
  Call WaitForFilesToBeFree

  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "/oname=${CLIENT_EXE}" "${CLIENT_DIR}/dpz-attendance.exe"
  File "/oname=${ENGINE_EXE}" "${ENGINE_PROGRAM}"
  File "/oname=${LOADER_DLL}" "${CLIENT_DIR}/WebView2Loader.dll"
  SetOutPath "$INSTDIR\licenses"
  File "/oname=WebView2Loader-LICENSE.txt" "${CLIENT_DIR}/WebView2Loader-LICENSE.txt"
  File "/oname=THIRD-PARTY-NOTICES.txt" "${__FILEDIR__}/THIRD-PARTY-NOTICES.txt"
  SetOutPath "$INSTDIR"

  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\${CLIENT_EXE}" "" "$INSTDIR\${CLIENT_EXE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${CLIENT_EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $R1 $R2 $R3
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $R1
SectionEnd

; An update (passive mode) ends with the new client running, as the client
; promised its user before it handed over.
Function .onInstSuccess
  ${If} $Passive == 1
    Exec '"$INSTDIR\${CLIENT_EXE}"'
  ${EndIf}
FunctionEnd

; Removes what the installer put there and nothing else: the data folder,
; the settings and the web view's files live outside the install folder and
; stay.
Section "Uninstall"
  StrCpy $R0 "removed"
  Call un.WaitForFilesToBeFree
  Delete "$INSTDIR\${CLIENT_EXE}"
  Delete "$INSTDIR\${ENGINE_EXE}"
  Delete "$INSTDIR\${LOADER_DLL}"
  Delete "$INSTDIR\licenses\WebView2Loader-LICENSE.txt"
  Delete "$INSTDIR\licenses\THIRD-PARTY-NOTICES.txt"
  RMDir "$INSTDIR\licenses"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
