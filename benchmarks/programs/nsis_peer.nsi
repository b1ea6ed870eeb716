; The NSIS installer that benchmarks/installers sets against ours: it does the same job with
; NSIS's own means. makensis -DOUTPUT=... -DARCHIVE=... -DSETUP=... [-DNO_CRC] nsis_peer.nsi
;
; Stored payload (no compression, as our resources are), silent, the 64-bit Unicode stub.
; Extracts the archive and setup into a fresh directory beside itself, runs setup with the
; command line ours gives it, waits, removes both files and the directory, and exits with setup's
; exit code. NSIS reads its whole payload once at start to check its CRC, as every NSIS installer
; does unless told not to; NO_CRC builds one that skips that pass (ours has no such pass).
Unicode true
Target amd64-unicode
SetCompress off
!ifdef NO_CRC
  CRCCheck off
!endif
SilentInstall silent
RequestExecutionLevel user
Name "peer"
OutFile "${OUTPUT}"

Section
  ; A unique name beside the installer: GetTempFileName makes a file, which becomes a directory.
  GetTempFileName $0 $EXEDIR
  Delete $0
  CreateDirectory $0
  SetOutPath $0
  File "/oname=browser.packed.7z" "${ARCHIVE}"
  File "/oname=setup.exe" "${SETUP}"
  ; ExecWait starts setup in the output directory. Under Wine the directory stays in use for a
  ; moment after setup has ended (RMDir then fails with a sharing violation), so setup starts
  ; beside the installer, as ours does.
  SetOutPath $EXEDIR
  ClearErrors
  ExecWait '"$0\setup.exe" --install-archive="$0\browser.packed.7z"' $1
  ; A setup that could not start leaves $1 empty, which would read as success.
  IfErrors 0 +2
  StrCpy $1 255
  Delete "$0\browser.packed.7z"
  Delete "$0\setup.exe"
  RMDir $0
  SetErrorLevel $1
SectionEnd
