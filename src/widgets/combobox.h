#pragma once

#include <QComboBox>

// An editable drop-down list with the behaviour the windows rely on:
// - typed text completes inline to the first item it begins (letter case ignored), and the
//   selected index follows the text: that item, or -1 when the text begins none;
// - changedByOperator() runs once for each pick and each edit by the operator, after the index has
//   followed; Return alone and changes made from code run nothing;
// - typed text never becomes an item.
class ComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit ComboBox(QWidget *parent = nullptr);

    // Selects an item from code without running changedByOperator(); an index outside the list
    // leaves no item selected and an empty text.
    void selectIndex(int index);
    // Removes every item and keeps the text, without running changedByOperator().
    void clearItems();
    // The index the text selects: the first item it begins, case ignored; -1 for none.
    int indexForText(const QString &text) const;

signals:
    void changedByOperator();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void onTextEdited(const QString &text);
    void setIndexKeepingText(int index);

    bool m_typing = false; // the edit in progress comes from a typed character
};
