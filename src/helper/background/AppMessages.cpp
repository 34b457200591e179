#include "helper/background/AppMessages.h"

#include "helper/background/Frame.h"

namespace tarn::helper {

boost::asio::awaitable<SentMessage> writeOffMain(Context &ctx, const ActCheck &check,
                                                 platform::Element el, std::string attr,
                                                 platform::AttrValue value) {
    return actOffMain(ctx, check, el, kPressTimeout, AttrWrite{std::move(attr), std::move(value)});
}

boost::asio::awaitable<SentMessage> pressOffMain(Context &ctx, const ActCheck &check,
                                                 platform::Element el) {
    return actOffMain(ctx, check, el, kPressTimeout, std::nullopt);
}

std::optional<core::FieldMark> fieldMarkWith(const AppLink &link, const platform::Element &field) {
    if (!link.ax) return std::nullopt;
    const auto value = link.reader().string(field, platform::axattr::Value);
    if (!value) return std::nullopt;
    const auto range = link.ax->copyAttribute(field, platform::axattr::SelectedTextRange);
    if (!range.range()) return std::nullopt;
    return core::FieldMark(*value, range.range()->location, range.range()->length);
}

boost::asio::awaitable<std::optional<core::FieldMark>> fieldMarkOffMain(Context &ctx,
                                                                        platform::Element field) {
    return appMessages(ctx, [field](const AppLink &link) { return fieldMarkWith(link, field); });
}

boost::asio::awaitable<void> enableTreeOffMain(Context &ctx, const platform::RunningApp &app) {
    if (!AX::needsTree(ctx, app) || !ctx.desktop().ax) co_return;
    auto send = [pid = app.pid](const AppLink &link) { return AX::switchTree(*link.ax, pid); };
    if (co_await appMessages(ctx, std::move(send))) AX::treeEnabled(ctx, app);
}

} // namespace tarn::helper
