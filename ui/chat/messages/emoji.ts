// The reactions offered first, and the composer's emoji set (the picker shows both).
export const QUICK_REACTIONS = ["👍", "❤️", "😂", "😮", "😢", "🔥"] as const;

export const EMOJI_SET = [
  "😀", "😂", "😍", "🥺", "😎", "😢", "😡", "🤔", "👍", "👎",
  "❤️", "🔥", "✨", "💯", "🙏", "👋", "🎉", "🤝", "💪", "🏆",
  "😊", "🥰", "😘", "🤗", "😜", "🤣", "😔", "😴", "🤩", "🥳",
  "👀", "💬", "✅", "❌", "⚡", "🌟", "💡", "🔒", "🐻", "🚀",
] as const;
