// The render entry points: conversion, context, template choice, rendering.
#include "templating/render.h"

#include <span>
#include <utility>
#include <vector>

#include "liquid/liquid.h"
#include "liquid/template.h"
#include "templating/budget.h"
#include "templating/builtin_templates.h"
#include "templating/context.h"
#include "templating/jinja_env.h"

namespace quenla::templating {
namespace {

// The name under which the Jinja environment holds the chosen text.
constexpr std::string_view kJinjaTemplateName = "chat_template.jinja";

std::string_view builtin_text(std::string_view file_name) {
  return builtin_template(file_name).value_or(std::string_view());
}

// Whether `text` has the bytes of `builtin`; a view of the built-in text
// itself is recognised without reading them.
bool same_text(std::string_view text, std::string_view builtin) {
  return text.size() == builtin.size() && (text.data() == builtin.data() || text == builtin);
}

QuenlaError unknown_template_id(std::string_view id) {
  return QuenlaError::template_validation("unknown template id: " + std::string(id));
}

// The template a render uses: its engine and text, and the file name of
// the built-in text chosen ("" for a caller's text).
struct TemplateChoice {
  TemplateEngine engine = TemplateEngine::Liquid;
  std::string_view text;
  std::string_view file;
};

// The Liquid engine with the options' `template`, or the Jinja engine with
// the text of `template_id` (a built-in of `Templates`), else
// `template_jinja`, else the format's default.
template <class Templates>
Result<TemplateChoice, QuenlaError> choose_template(
    std::string_view liquid_template, bool use_jinja, const std::optional<std::string>& template_id,
    std::string_view template_jinja, std::string_view liquid_file, std::string_view jinja_file) {
  if (!use_jinja) {
    const bool builtin = same_text(liquid_template, builtin_text(liquid_file));
    return TemplateChoice{TemplateEngine::Liquid, liquid_template,
                          builtin ? liquid_file : std::string_view()};
  }
  std::string_view file;
  if (template_id) {
    auto chosen = Templates::from_str(*template_id);
    if (!chosen) return Err(std::move(chosen).error());
    file = chosen->file_name();
  } else if (template_jinja.empty()) {
    file = jinja_file;
  }
  return TemplateChoice{TemplateEngine::Jinja, file.empty() ? template_jinja : builtin_text(file),
                        file};
}

// How each built-in text writes the content items of a message, as far as
// escaping goes (templating/messages.h). Any other text escapes every item
// alone: what a caller's template joins is the caller's to escape.
constexpr std::pair<std::string_view, ContentJoins> kContentJoins[] = {
    {kVelor3LiquidFile, ContentJoins::Velor3Liquid},
    {kVlr3V1JinjaFile, ContentJoins::Vlr3Jinja},
    {kVlr3V2JinjaFile, ContentJoins::Vlr3Jinja},
    {kVlr3V3JinjaFile, ContentJoins::Vlr3Jinja},
    {kVelor4LiquidFile, ContentJoins::Velor4Liquid},
    {kVlr4V1JinjaFile, ContentJoins::Vlr4Jinja},
    {kVlr4V2JinjaFile, ContentJoins::Vlr4Jinja},
    {kVlr4HfJinjaFile, ContentJoins::Vlr4Jinja},
    {kVlr5JinjaFile, ContentJoins::Vlr4Jinja},
    {kVlr5StrictJinjaFile, ContentJoins::Vlr4Jinja},
    {kVlr5NoEscapeJinjaFile, ContentJoins::Vlr4Jinja},
};

// The joins of the chosen text, found by its content, so that a caller's
// copy of a built-in text is escaped as the built-in is. A failed choice
// fails the render later, after the conversion's own failures.
ContentJoins content_joins_of(const Result<TemplateChoice, QuenlaError>& choice) {
  if (!choice) return ContentJoins::None;
  for (const auto& [file, joins] : kContentJoins) {
    if (same_text(choice->text, builtin_text(file))) return joins;
  }
  return ContentJoins::None;
}

// The chosen template and the context made for it.
template <class Context>
struct Planned {
  TemplateChoice choice;
  Context context;
};

// The chosen template with the context `build` makes for it (a JSON
// object or the Jinja engine's values).
template <class Context, class Build>
Result<Planned<Context>, QuenlaError> plan_with(Result<TemplateChoice, QuenlaError> choice,
                                                bool raw_tool_call_names, Build build) {
  // The choice is made first, for the joins of the text; a failed choice
  // (only an unknown id of a Jinja text fails) fails the render after the
  // conversion's own failures.
  const ContextChoice context_choice{choice ? choice->engine : TemplateEngine::Jinja,
                                     raw_tool_call_names, content_joins_of(choice)};
  auto context = build(context_choice);
  if (!context) return Err(std::move(context).error());
  if (!choice) return Err(std::move(choice).error());
  return Planned<Context>{*choice, std::move(context).value()};
}

RenderPlan to_render_plan(Planned<JsonObject> planned) {
  RenderPlan plan;
  plan.engine = planned.choice.engine;
  plan.template_text = planned.choice.text;
  plan.template_file = planned.choice.file;
  plan.context = std::move(planned.context);
  return plan;
}

Result<RenderPlan, QuenlaError> to_render_plan(Result<Planned<JsonObject>, QuenlaError> planned) {
  if (!planned) return Err(std::move(planned).error());
  return to_render_plan(std::move(planned).value());
}

// What render_vlr4 reads of its options' template fields; render_vlr5
// passes its own choice instead of changing a copy of the whole record.
struct Vlr4TemplateFields {
  bool use_jinja;
  std::optional<std::string> template_id;
  std::string_view template_jinja;
  bool raw_tool_call_names;
};

template <class Context, class Build>
Result<Planned<Context>, QuenlaError> plan_vlr4(const RenderVlr4Options& o,
                                                const Vlr4TemplateFields& fields, Build build) {
  auto choice = choose_template<VLR4JinjaTemplates>(o.template_, fields.use_jinja,
                                                    fields.template_id, fields.template_jinja,
                                                    kVelor4LiquidFile, kVlr4V1JinjaFile);
  return plan_with<Context>(std::move(choice), fields.raw_tool_call_names,
                            [&](const ContextChoice& c) { return build(o, c); });
}

Result<Planned<JsonObject>, QuenlaError> plan_json_vlr4(const RenderVlr4Options& o,
                                                        const Vlr4TemplateFields& fields) {
  return plan_vlr4<JsonObject>(o, fields, build_context_vlr4);
}

// The template fields of a format-5 render: the Jinja engine, raw names,
// and the text of its own ids, or the caller's Jinja text, or vlr5; with
// the file name of the built-in text chosen ("" for the caller's).
struct Vlr5Choice {
  Vlr4TemplateFields fields;
  std::string_view file;
};

Result<Vlr5Choice, QuenlaError> choose_vlr5(const RenderVlr4Options& o) {
  if (!o.use_jinja && !same_text(o.template_, builtin_text(kVelor4LiquidFile)) && !o.template_id &&
      o.template_jinja.empty()) {
    return Err(QuenlaError::template_validation(
        "VLR5 does not support liquid templates; use template_jinja or template_id instead"));
  }
  // The built-in text chosen, if any; format 5 has no type for its ids.
  static constexpr std::pair<std::string_view, std::string_view> kVlr5Jinja[] = {
      {"vlr5", kVlr5JinjaFile},
      {"vlr5-strict", kVlr5StrictJinjaFile},
      {"vlr5-no-escape", kVlr5NoEscapeJinjaFile},
  };
  std::string_view file;
  if (o.template_id) {
    for (const auto& [template_id, file_name] : kVlr5Jinja) {
      if (*o.template_id == template_id) file = file_name;
    }
    if (file.empty()) return Err(unknown_template_id(*o.template_id));
  } else if (o.template_jinja.empty()) {
    file = kVlr5JinjaFile;
  }
  // Rendered as format 4 renders a copy of the options with this text as
  // template_jinja, no template_id, the Jinja engine and raw names.
  const std::string_view text =
      file.empty() ? std::string_view(o.template_jinja) : builtin_text(file);
  return Vlr5Choice{{true, std::nullopt, text, true}, file};
}

// A Jinja render with its context built as the engine's values; what the
// render may spend grows with its context (templating/budget.h).
template <class Context>
Result<std::string, QuenlaError> render_jinja(std::string_view text, const Context& context,
                                              ContextSize size) {
  auto env = get_jinja_env(std::string(kJinjaTemplateName), std::string(text));
  if (!env) return Err(QuenlaError::jinja(std::move(env).error()));
  (*env)->limits = jinja_limits(size);
  jinja::RenderResult rendered = (*env)->render_template(kJinjaTemplateName, context);
  if (!rendered.ok()) return Err(QuenlaError::jinja(rendered.error()));
  return std::move(rendered.value());
}

Result<std::string, QuenlaError> render_jinja(Result<Planned<JinjaContext>, QuenlaError> planned) {
  if (!planned) return Err(std::move(planned).error());
  return render_jinja(planned->choice.text, planned->context.value, planned->context.size);
}

// A Liquid render with its context built as the engine's values: the
// plan's context and the same failures, in the same order (the template's
// syntax, then an integer of the caller's fields out of range, then the
// render).
Result<std::string, QuenlaError> render_liquid(std::string_view text,
                                               Result<LiquidContext, QuenlaError> context) {
  if (!context) return Err(std::move(context).error());
  const liquid::Template parsed(text, liquid_limits(context->size));
  if (parsed.error()) return Err(QuenlaError::liquid(*parsed.error()));
  if (liquid::has_oversized_integer(*context->fields)) {
    return Err(QuenlaError::liquid(liquid::context_integer_error()));
  }
  liquid::RenderResult rendered = parsed.render(context->value);
  if (!rendered.ok()) return Err(QuenlaError::liquid(std::move(rendered).error()));
  return std::move(rendered).value();
}

}  // namespace

namespace {

// Template id, value and file name of each built-in Jinja template of
// formats 3 and 4.
template <class Id>
struct BuiltinJinja {
  std::string_view template_id;
  Id id;
  std::string_view file_name;
};

constexpr BuiltinJinja<VLR3JinjaTemplates::Id> kVlr3Jinja[] = {
    {"vlr3-v1", VLR3JinjaTemplates::Id::V1, kVlr3V1JinjaFile},
    {"vlr3-v2", VLR3JinjaTemplates::Id::V2, kVlr3V2JinjaFile},
    {"vlr3-v3", VLR3JinjaTemplates::Id::V3, kVlr3V3JinjaFile},
};

constexpr BuiltinJinja<VLR4JinjaTemplates::Id> kVlr4Jinja[] = {
    {"vlr4-v1", VLR4JinjaTemplates::Id::V1, kVlr4V1JinjaFile},
    {"vlr4-v2", VLR4JinjaTemplates::Id::V2, kVlr4V2JinjaFile},
    {"vlr4_hf", VLR4JinjaTemplates::Id::Hf, kVlr4HfJinjaFile},
    {"vlr4-hf", VLR4JinjaTemplates::Id::Hf, kVlr4HfJinjaFile},
};

template <class Templates, class Table>
Result<Templates, QuenlaError> find_by_template_id(const Table& table, std::string_view text) {
  for (const auto& entry : table) {
    if (entry.template_id == text) return Templates{entry.id};
  }
  return Err(unknown_template_id(text));
}

template <class Table, class Id>
std::string_view file_of(const Table& table, Id id) {
  for (const auto& entry : table) {
    if (entry.id == id) return entry.file_name;
  }
  return {};
}

}  // namespace

Result<VLR3JinjaTemplates, QuenlaError> VLR3JinjaTemplates::from_str(std::string_view text) {
  return find_by_template_id<VLR3JinjaTemplates>(kVlr3Jinja, text);
}

std::string_view VLR3JinjaTemplates::file_name() const {
  return file_of(kVlr3Jinja, id);
}

std::string_view VLR3JinjaTemplates::text() const {
  return builtin_text(file_name());
}

Result<VLR4JinjaTemplates, QuenlaError> VLR4JinjaTemplates::from_str(std::string_view text) {
  return find_by_template_id<VLR4JinjaTemplates>(kVlr4Jinja, text);
}

std::string_view VLR4JinjaTemplates::file_name() const {
  return file_of(kVlr4Jinja, id);
}

std::string_view VLR4JinjaTemplates::text() const {
  return builtin_text(file_name());
}

static Result<TemplateChoice, QuenlaError> choose_vlr3(const RenderVlr3Options& o) {
  return choose_template<VLR3JinjaTemplates>(o.template_, o.use_jinja, o.template_id,
                                             o.template_jinja, kVelor3LiquidFile, kVlr3V1JinjaFile);
}

Result<RenderPlan, QuenlaError> build_render_plan_vlr3(const RenderVlr3Options& o) {
  return to_render_plan(plan_with<JsonObject>(
      choose_vlr3(o), false, [&](const ContextChoice& c) { return build_context_vlr3(o, c); }));
}

Result<RenderPlan, QuenlaError> build_render_plan_vlr4(const RenderVlr4Options& o) {
  return to_render_plan(
      plan_json_vlr4(o, {o.use_jinja, o.template_id, o.template_jinja, o.raw_tool_call_names}));
}

Result<RenderPlan, QuenlaError> build_render_plan_vlr5(const RenderVlr4Options& o) {
  auto chosen = choose_vlr5(o);
  if (!chosen) return Err(std::move(chosen).error());
  auto plan = to_render_plan(plan_json_vlr4(o, chosen->fields));
  if (plan && !chosen->file.empty()) {
    plan->template_file = chosen->file;
    plan->template_text = chosen->fields.template_jinja;
  }
  return plan;
}

Result<std::string, QuenlaError> render_plan(const RenderPlan& plan) {
  if (plan.engine == TemplateEngine::Jinja) {
    return render_jinja(plan.template_text, plan.context, measure_context(plan.context));
  }
  // What the render may spend grows with its context (templating/budget.h).
  liquid::RenderResult rendered = liquid::render(plan.template_text, plan.context,
                                                 liquid_limits(measure_context(plan.context)));
  if (!rendered.ok()) return Err(QuenlaError::liquid(std::move(rendered).error()));
  return std::move(rendered).value();
}

namespace {

Result<std::string, QuenlaError> render_vlr3_of(const RenderVlr3Options& options,
                                                MessageSource messages) {
  if (!options.use_jinja) {
    auto choice = choose_template<VLR3JinjaTemplates>(options.template_, false, std::nullopt, {},
                                                      kVelor3LiquidFile, {});
    return render_liquid(choice->text,
                         build_liquid_context_vlr3(options, messages, content_joins_of(choice)));
  }
  return render_jinja(plan_with<JinjaContext>(
      choose_vlr3(options), false,
      [&](const ContextChoice& c) { return build_jinja_context_vlr3(options, messages, c); }));
}

Result<std::string, QuenlaError> render_vlr4_of(const RenderVlr4Options& options,
                                                MessageSource messages) {
  if (!options.use_jinja) {
    auto choice = choose_template<VLR4JinjaTemplates>(options.template_, false, std::nullopt, {},
                                                      kVelor4LiquidFile, {});
    return render_liquid(choice->text,
                         build_liquid_context_vlr4(options, messages, content_joins_of(choice)));
  }
  return render_jinja(plan_vlr4<JinjaContext>(
      options,
      {options.use_jinja, options.template_id, options.template_jinja, options.raw_tool_call_names},
      [&](const RenderVlr4Options& o, const ContextChoice& c) {
        return build_jinja_context_vlr4(o, messages, c);
      }));
}

Result<std::string, QuenlaError> render_vlr5_of(const RenderVlr4Options& options,
                                                MessageSource messages) {
  auto chosen = choose_vlr5(options);
  if (!chosen) return Err(std::move(chosen).error());
  return render_jinja(plan_vlr4<JinjaContext>(
      options, chosen->fields, [&](const RenderVlr4Options& o, const ContextChoice& c) {
        return build_jinja_context_vlr4(o, messages, c);
      }));
}

}  // namespace

Result<std::string, QuenlaError> render_vlr3(const RenderVlr3Options& options) {
  return render_vlr3_of(options, options.messages);
}

Result<std::string, QuenlaError> render_vlr4(const RenderVlr4Options& options) {
  return render_vlr4_of(options, options.messages);
}

Result<std::string, QuenlaError> render_vlr5(const RenderVlr4Options& options) {
  return render_vlr5_of(options, options.messages);
}

Result<std::string, QuenlaError> render_vlr3_view(const RenderVlr3Options& options,
                                                  std::span<const MessageView> messages) {
  return render_vlr3_of(options, messages);
}

Result<std::string, QuenlaError> render_vlr4_view(const RenderVlr4Options& options,
                                                  std::span<const MessageView> messages) {
  return render_vlr4_of(options, messages);
}

Result<std::string, QuenlaError> render_vlr5_view(const RenderVlr4Options& options,
                                                  std::span<const MessageView> messages) {
  return render_vlr5_of(options, messages);
}

}  // namespace quenla::templating
