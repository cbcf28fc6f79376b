// The stub's POSIX file services under names of their own, so the archiver
// can put its own file services in front of them (for `test`, which must
// write nothing) and still use the very same code for everything else.
// Included before anything else when files_linux.cpp is built for qrx.
#ifndef QRX_QRX_POSIX_FILES_H
#define QRX_QRX_POSIX_FILES_H

#define FileOpenRead PosixFileOpenRead
#define FileCreate PosixFileCreate
#define FileCreateNew PosixFileCreateNew
#define FileCreateTemp PosixFileCreateTemp
#define FileRead PosixFileRead
#define FileWrite PosixFileWrite
#define FileSeek PosixFileSeek
#define FileClose PosixFileClose
#define FileSetTime PosixFileSetTime
#define FileSetAttr PosixFileSetAttr
#define FileErase PosixFileErase
#define FileRename PosixFileRename
#define FileNameKind PosixFileNameKind
#define FileRemoveUnfinished PosixFileRemoveUnfinished

#endif
