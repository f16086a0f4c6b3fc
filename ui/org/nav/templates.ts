// Team templates: a new team can start with a set of text channels made for one kind of work.
export interface TeamTemplate {
  id: string;
  label: string;
  icon: string;
  description: string;
  // Created one after another in this order, each as a text channel.
  channels: readonly string[];
}

export const TEAM_TEMPLATES: readonly TeamTemplate[] = [
  { id: "empty", label: "Пустая", icon: "📂", description: "Только #general", channels: [] },
  { id: "dev", label: "Разработка", icon: "💻", description: "#задачи #код #ревью #релизы",
    channels: ["задачи", "код", "ревью", "релизы"] },
  { id: "marketing", label: "Маркетинг", icon: "📣", description: "#кампании #контент #аналитика",
    channels: ["кампании", "контент", "аналитика"] },
  { id: "project", label: "Проект", icon: "🗂️", description: "#планирование #задачи #отчёты",
    channels: ["планирование", "задачи", "отчёты"] },
];

export function templateById(id: string): TeamTemplate {
  return TEAM_TEMPLATES.find((t) => t.id === id) ?? TEAM_TEMPLATES[0];
}

export const CHANNEL_TYPES: readonly { value: string; label: string }[] = [
  { value: "text", label: "Текстовый" },
  { value: "general", label: "Основной" },
  { value: "announcements", label: "Объявления" },
  { value: "tasks", label: "Задачи" },
  { value: "files", label: "Файлы" },
];
