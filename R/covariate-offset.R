# Covariates far from 0 against their spread. The baseline of lcph() is the
# distribution at covariate 0; for a covariate such as a calendar year it
# lies far outside the data, and a fitted survival at the data of S^(1 / nu)
# with nu = exp(x'beta) tiny falls far below the range of doubles. The
# engine holds such masses in log space, but where the log survival at the
# data reaches millions (nu below about 1e-6) the log-density's own rounding
# is larger than the differences the fit needs: such a fit may stop short
# of its maximum. Measuring the covariate from a
# point inside its range changes the model (the baseline is then the
# distribution at that point, and a log-concave density there is not one at
# 0), so it is not done behind the user's back; a fit that stops short says
# which covariates it concerns.

# Columns of `x` whose range is below `relative` of their largest |value|.
far_from_zero_columns <- function(x, relative = 0.05) {
  if (!ncol(x)) return(character())
  size <- apply(abs(x), 2L, max)
  spread <- apply(x, 2L, function(v) diff(range(v)))
  far <- size > 0 & spread > 0 & spread < relative * size
  names <- colnames(x)
  if (is.null(names)) names <- paste0("x", seq_len(ncol(x)))
  names[far]
}

# The status of a fit that stopped short, with what a covariate far from 0
# has to do with it.
far_from_zero_status <- function(status, x) {
  far <- far_from_zero_columns(x)
  if (!length(far)) return(status)
  ranges <- vapply(far, function(nm) {
    v <- range(x[, nm])
    paste0(nm, " (", format(v[1L], digits = 6L), " to ", format(v[2L], digits = 6L), ")")
  }, character(1))
  one <- length(far) == 1L
  paste0(status, "; ", paste(ranges, collapse = ", "), if (one) " is" else " are",
         " far from 0 against ", if (one) "its" else "their",
         " spread, and the baseline (at 0) may lie beyond double precision; subtracting a ",
         "value inside ", if (one) "its range (such as " else "their ranges (such as ",
         format(signif(stats::median(x[, far[1L]]), 3L)), ") fits a different model")
}
