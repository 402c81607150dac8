// The toolbar's drop-down menus (one choice, or several for topics) and the
// cards' right-click menu.
import {
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type ReactNode,
  type RefObject,
} from 'react';
import { Icon, type IconName } from '../components/Icon';
import { useEscapeLayer } from '../components/modal';
import { topicColors } from './rules';

export interface Choice<T extends string> {
  value: T;
  label: string;
  icon?: IconName;
  color?: string;
  count?: string;
  disabled?: boolean;
}

function usePressOutside(open: boolean, box: RefObject<HTMLElement | null>, close: () => void) {
  useEffect(() => {
    if (!open) return;
    const press = (event: MouseEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) close();
    };
    window.addEventListener('mousedown', press);
    return () => window.removeEventListener('mousedown', press);
  }, [open, box, close]);
}

export function Dropdown<T extends string>({
  label,
  trigger,
  choices,
  value,
  onChoose,
  part,
}: {
  label: string;
  trigger: ReactNode;
  choices: ReadonlyArray<Choice<T>>;
  value: T;
  onChoose: (value: T) => void;
  part: string;
}) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const close = () => setOpen(false);
  usePressOutside(open, box, close);
  useEscapeLayer(open, close);
  return (
    <div className="zuvo-library__menu" ref={box} data-zuvor-part={part}>
      <button
        type="button"
        className="zuvo-library__menu-trigger"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label={label}
        onClick={() => setOpen((o) => !o)}
      >
        {trigger}
        <span aria-hidden>▾</span>
      </button>
      {open && (
        <div className="zuvor-menu zuvo-library__menu-list" role="menu" aria-label={label}>
          {choices.map((choice) => (
            <button
              key={choice.value}
              type="button"
              role="menuitemradio"
              aria-checked={choice.value === value}
              className="zuvor-menu-item"
              disabled={choice.disabled}
              onClick={() => {
                setOpen(false);
                onChoose(choice.value);
              }}
            >
              {choice.icon && <Icon name={choice.icon} size={16} style={{ color: choice.color }} />}
              <span style={{ flex: 1 }}>{choice.label}</span>
              {choice.count && <span className="zuvo-library__count">{choice.count}</span>}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

export interface TopicValue {
  name: string;
  ids: string[];
  pinned: boolean;
  count: number | null;
}

// Several topics at once; each value may be pinned or unpinned.
export function TopicMenu({
  values,
  selected,
  onChange,
  onPin,
}: {
  values: readonly TopicValue[];
  selected: ReadonlySet<string>;
  onChange: (ids: string[]) => void;
  onPin?: (value: TopicValue) => void;
}) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const close = () => setOpen(false);
  usePressOutside(open, box, close);
  useEscapeLayer(open, close);
  const chosen = values.filter((v) => v.ids.some((id) => selected.has(id)));
  const trigger =
    chosen.length === 0
      ? 'All Topics'
      : chosen.length === 1
        ? `#${chosen[0]!.name}`
        : `${chosen.length} Topics`;
  const toggle = (value: TopicValue) => {
    const on = value.ids.some((id) => selected.has(id));
    const next = new Set(selected);
    for (const id of value.ids) {
      if (on) next.delete(id);
      else next.add(id);
    }
    onChange([...next]);
  };
  return (
    <div className="zuvo-library__menu" ref={box} data-zuvor-part="library-topic-menu">
      <button
        type="button"
        className="zuvo-library__menu-trigger"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label="Topics"
        onClick={() => setOpen((o) => !o)}
      >
        <Icon name="tag" size={14} />
        {trigger}
        <span aria-hidden>▾</span>
      </button>
      {open && (
        <div className="zuvor-menu zuvo-library__menu-list" role="menu" aria-label="Topics">
          {values.length === 0 && <div className="zuvo-library__menu-empty">No topics yet</div>}
          {values.map((value) => {
            const on = value.ids.some((id) => selected.has(id));
            const colors = topicColors(value.name);
            return (
              <div key={value.name} className="zuvo-library__topic-row">
                <button
                  type="button"
                  role="menuitemcheckbox"
                  aria-checked={on}
                  className="zuvor-menu-item"
                  onClick={() => toggle(value)}
                >
                  <span aria-hidden>{on ? '☑' : '☐'}</span>
                  <span
                    className="zuvo-topic-chip"
                    style={{
                      background: on ? colors.activeBackground : colors.background,
                      borderColor: on ? colors.activeBorder : colors.border,
                      color: colors.text,
                    }}
                  >
                    #{value.name}
                  </span>
                  {value.count !== null && (
                    <span className="zuvo-library__count">{value.count}</span>
                  )}
                </button>
                {onPin && (
                  <button
                    type="button"
                    className="zuvo-library__pin"
                    aria-label={value.pinned ? `Unpin #${value.name}` : `Pin #${value.name}`}
                    title={value.pinned ? 'Unpin' : 'Pin'}
                    onClick={() => onPin(value)}
                  >
                    {value.pinned ? '★' : '☆'}
                  </button>
                )}
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}

export interface MenuItem {
  label: string;
  icon?: IconName;
  danger?: boolean;
  disabled?: boolean;
  separator?: boolean;
  run?: () => void;
}

// Stays this far inside the window.
const kMenuInset_px = 6;

export function ContextMenu({
  x,
  y,
  items,
  onClose,
}: {
  x: number;
  y: number;
  items: readonly MenuItem[];
  onClose: () => void;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [at, setAt] = useState({ left: x, top: y });
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const { width, height } = el.getBoundingClientRect();
    setAt({
      left: Math.max(kMenuInset_px, Math.min(x, window.innerWidth - width - kMenuInset_px)),
      top: Math.max(kMenuInset_px, Math.min(y, window.innerHeight - height - kMenuInset_px)),
    });
  }, [x, y]);
  usePressOutside(true, box, onClose);
  useEscapeLayer(true, onClose);
  useEffect(() => {
    const close = () => onClose();
    window.addEventListener('scroll', close, true);
    window.addEventListener('resize', close);
    window.addEventListener('blur', close);
    return () => {
      window.removeEventListener('scroll', close, true);
      window.removeEventListener('resize', close);
      window.removeEventListener('blur', close);
    };
  }, [onClose]);
  return (
    <div
      ref={box}
      className="zuvor-menu zuvo-context-menu"
      role="menu"
      data-zuvor-part="library-context-menu"
      style={{ left: at.left, top: at.top }}
      onContextMenu={(e) => e.preventDefault()}
    >
      {items.map((item, index) =>
        item.separator ? (
          <div key={`sep-${index}`} className="zuvor-menu-rule" role="separator" />
        ) : (
          <button
            key={item.label}
            type="button"
            role="menuitem"
            className={`zuvor-menu-item${item.danger ? ' zuvor-menu-item--danger' : ''}`}
            disabled={item.disabled}
            onClick={() => {
              onClose();
              item.run?.();
            }}
          >
            {item.icon && <Icon name={item.icon} size={16} />}
            {item.label}
          </button>
        ),
      )}
    </div>
  );
}
