import styles from './Avatar.module.css';

interface Props {
  name: string | null | undefined;
  photoUrl?: string | null | undefined;
  accentColor?: string | null | undefined;
  /** Diameter in pixels. */
  size?: number;
}

/** A member's photo, or the first letter of their name on their accent colour. */
export function Avatar({ name, photoUrl, accentColor, size = 32 }: Props) {
  const label = name !== null && name !== undefined && name.trim() !== '' ? name.trim() : 'Unknown';
  const box = { width: size, height: size, fontSize: Math.round(size * 0.45) };
  if (photoUrl !== null && photoUrl !== undefined && photoUrl !== '') {
    return <img className={styles.avatar} style={box} src={photoUrl} alt={label} title={label} />;
  }
  return (
    <span
      className={styles.avatar}
      style={{ ...box, background: accentColor ?? 'var(--accent)' }}
      role="img"
      aria-label={label}
      title={label}
    >
      {label.charAt(0).toUpperCase()}
    </span>
  );
}
