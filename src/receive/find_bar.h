// SPDX-License-Identifier: MIT
#pragma once
// 查找框, the find field that Ctrl+F opens over the receive box: Enter finds the
// next match, Shift+Enter the previous one, Esc stops a search and closes it.
// A child of the box, reached by Ctrl+F or a click, never by Tab.

#include "history/history_search.h"

#include <QLineEdit>

class QLabel;

namespace kestrune {

class ReceiveBox;

class FindBar : public QLineEdit
{
    Q_OBJECT
public:
    FindBar(ReceiveBox &box, const History &history);

    // Shown over the top right of the box, its text selected, with the focus.
    void open();
    // Stops a running search, hides, and gives the focus back to the box.
    void close_bar();
    void find_next() { find(SearchDirection::forward); }
    void find_previous() { find(SearchDirection::backward); }

    // What the field says besides the text: "无匹配", or that it is searching.
    QString status() const;
    bool searching() const { return search_.running(); }

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void find(SearchDirection direction);
    void on_found(qint64 pos, qint64 length);
    void on_not_found();
    void on_text_edited();
    void set_status(const QString &text);
    void place();

    ReceiveBox &box_;
    const History &history_;
    HistorySearch search_;
    QLabel *status_; // inside the field at its right end
    SearchDirection direction_ = SearchDirection::forward;
    qint64 match_ = -1; // the match shown last, where next and previous go on from
    QString sought_;    // what the running search or match_ is for
};

} // namespace kestrune
