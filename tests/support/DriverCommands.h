// The commands of ferrant_driver, one function each; each says its result on stdout and returns
// false after saying on stderr why it failed (see DriverWindows.h for the exit codes).
#pragma once

#include <string>

namespace driver {

// The client as a whole (DriverClientCommands.cpp).
bool WaitMain();
bool Box(const std::wstring& button);  // button empty: only read the box
bool Screenshot(const std::wstring& path);
bool WindowShot(const std::wstring& path);
bool Close();
bool End(const std::wstring& path);

// The upload page (DriverUploadCommands.cpp).
bool Browse();
bool Open(const std::wstring& path);
bool WaitUploaded(const std::wstring& name);
bool RowsUpload();
bool Press(const std::wstring& name, const std::wstring& link);
bool WaitLink(const std::wstring& name, const std::wstring& text);
bool WaitGone(const std::wstring& name);
bool Quota();

// The tabs and the uploaded-files tab (DriverUploadedCommands.cpp).
bool SelectTab(const std::wstring& which);
bool RowsUploaded();
bool CopyLink(const std::wstring& name);
bool Check(const std::wstring& name);
bool CheckAll();
bool Delete();
bool Sort(const std::wstring& column);
bool Download(const std::wstring& name);

}  // namespace driver
