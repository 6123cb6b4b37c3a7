/// A dialog service for tests: answers the boxes and pickers from a script and records what the
/// program showed and started.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/services/dialog_service.h"

namespace kt::services {

class ScriptedDialogs : public DialogService {
public:
    /// One thing the program asked for, in order.
    struct Shown {
        std::string kind;  ///< "message", "folder", "files", "about", "busy", "progress",
                           ///< "close busy", "start"
        std::string text;  ///< the message, the title, the progress text or the program
        MessageIcon icon = MessageIcon::None;
        std::vector<std::string> args;  ///< "start": the arguments; "folder": the initial folder
    };

    void ShowMessage(const std::string& text, MessageIcon icon) override {
        shown.push_back({"message", text, icon, {}});
        if (onMessage) onMessage(shown.back());
    }
    std::string BrowseForFolder(const std::string& initialFolder,
                                const std::string& title) override {
        shown.push_back({"folder", title, MessageIcon::None, {initialFolder}});
        return Next(folderAnswers);
    }
    std::vector<std::string> OpenFiles(const std::string& title, const std::string& filter,
                                       const std::string& initialFolder) override {
        shown.push_back({"files", title, MessageIcon::None, {filter, initialFolder}});
        return Next(fileAnswers);
    }
    void ShowAbout() override { shown.push_back({"about", "", MessageIcon::None, {}}); }
    void ShowBusy() override {
        busyShown = true;
        shown.push_back({"busy", "", MessageIcon::None, {}});
    }
    void SetBusyProgress(const std::string& text) override {
        shown.push_back({"progress", text, MessageIcon::None, {}});
    }
    void CloseBusy() override {
        busyShown = false;
        shown.push_back({"close busy", "", MessageIcon::None, {}});
    }
    bool StartProgram(const std::string& program, const std::vector<std::string>& args) override {
        shown.push_back({"start", program, MessageIcon::None, args});
        return launchForReal ? LaunchProgram(program, args) : !program.empty();
    }

    /// The messages shown, oldest first.
    std::vector<Shown> Messages() const { return Of("message"); }
    std::vector<Shown> Started() const { return Of("start"); }
    std::vector<Shown> Of(const std::string& kind) const {
        std::vector<Shown> found;
        for (const Shown& s : shown)
            if (s.kind == kind) found.push_back(s);
        return found;
    }

    std::vector<Shown> shown;
    std::deque<std::string> folderAnswers;  ///< "" cancels; none left cancels too
    std::deque<std::vector<std::string>> fileAnswers;
    bool launchForReal = false;
    /// Called as each message box is shown (while it would be open).
    std::function<void(const Shown&)>
        onMessage;  ///< start the program for real instead of only recording
    bool busyShown = false;

private:
    template <class T>
    static T Next(std::deque<T>& answers) {
        if (answers.empty()) return {};
        T answer = std::move(answers.front());
        answers.pop_front();
        return answer;
    }
};

}  // namespace kt::services
