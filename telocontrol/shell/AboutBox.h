#pragma once
// The About box ("Info"): program version and the versions of the USB device layer.

#include <QDialog>

class AboutBox : public QDialog
{
    Q_OBJECT
public:
    static constexpr int ID_OK = 1;
    static constexpr int ID_CANCEL = 2;
    static constexpr int ID_PROGRAM = 1087;
    static constexpr int ID_LIBRARY = 1088;
    static constexpr int ID_DRIVER = 1089;

    explicit AboutBox(QWidget* parent = nullptr);
};

constexpr const char* programName = "TELOcontrol";
constexpr const char* programVersion = "2.1.3505.0";
