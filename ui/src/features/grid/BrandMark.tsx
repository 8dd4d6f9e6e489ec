export interface BrandMarkProps {
  size?: number;
  tone?: 'ink' | 'paper';
  className?: string;
}

export function BrandMark({ size = 28, tone = 'ink', className }: BrandMarkProps) {
  return (
    <img
      className={className ? `brand-mark ${className}` : 'brand-mark'}
      data-tone={tone}
      src={tone === 'paper' ? '/brand/kavix-mark-inverse.svg' : '/brand/kavix-mark.svg'}
      width={size}
      height={size}
      alt=""
      draggable={false}
    />
  );
}
