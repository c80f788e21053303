#pragma once
// The header of the profile menu: the user's own name above the account name. Both come from
// outside, so both are plain text.
#include <QWidget>

#include <string>

class QLabel;

class MyProfileWidget : public QWidget {
    Q_OBJECT
public:
    explicit MyProfileWidget(QWidget* parent = nullptr);

    // An empty name hides its line; longer than 400 pixels ends in an ellipsis.
    void SetDisplayName(const std::string& name);
    // Empty under web-API control (the account is not the user's to see).
    void SetUsername(const std::string& account);

    QLabel* labDisplayName;
    QLabel* labUsername;
};
