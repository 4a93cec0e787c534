; The Windows installer of the help desk administration programs: Korvath.exe
; (the console database tool, put on the system PATH) and Velquor.exe (the
; service monitor, with a Start menu entry). Both are statically linked, so they
; need nothing beside them. Built on Linux by makensis (cmake --build ... --target
; installer), which passes KORVATH_EXE, VELQUOR_EXE and OUTFILE.
;
; Silent use: HelpDeskAdmin-Setup.exe /S [/D=C:\Folder] and Uninstall.exe /S.
; The uninstaller removes what the installer added: the files, the Start menu
; entry, the folder's PATH entry (the rest of PATH stays as it is) and its entry
; in Programs and Features.
; A 64-bit installer, as the programs are: it runs where they run (Wine without
; its 32-bit half too) and sees the 64-bit registry and Program Files.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "LogicLib.nsh"
!include "WinMessages.nsh"
!include "WordFunc.nsh"

!ifndef VERSION
  !define VERSION "1.0.0"
!endif
!define PRODUCT "Help Desk Administration"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\HelpDeskAdmin"
!define ENVIRONMENT_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Help Desk Administration"
ShowInstDetails show
ShowUninstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; A longer PATH than NSIS's strings hold would come back cut off; it is left
; alone then, and the installer says so.
!macro ChangePath ACTION
  ReadRegStr $0 HKLM "${ENVIRONMENT_KEY}" "Path"
  StrLen $1 $0
  StrLen $2 $INSTDIR
  IntOp $1 $1 + $2
  ${If} $1 >= ${NSIS_MAX_STRLEN}
    DetailPrint "PATH is too long to change here; $INSTDIR left as it was there"
  ${Else}
    ${WordAdd} "$0" ";" "${ACTION}$INSTDIR" $0
    WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$0"
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
  ${EndIf}
!macroend

Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Programs"
  SetOutPath "$INSTDIR"
  File "/oname=Korvath.exe" "${KORVATH_EXE}"
  File "/oname=Velquor.exe" "${VELQUOR_EXE}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  CreateShortcut "$SMPROGRAMS\Velquor.lnk" "$INSTDIR\Velquor.exe"
  !insertmacro ChangePath "+"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\Korvath.exe"
  Delete "$INSTDIR\Velquor.exe"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Velquor.lnk"
  !insertmacro ChangePath "-"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
