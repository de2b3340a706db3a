# uniVarLCCens end to end on small good calls (exact, censored with infinite
# ends, weights, a single interval, restarted at the optimum, two-point
# grids, starts that need mending) and on bad calls of every kind, which
# must return NULL.
fit <- function(l, r, x, b, w, k, flag = TRUE)
  .Call(tarvemix:::C_uniVarLCCens, l, r, x, b, w, k, flag)

set.seed(1)
v <- round(rnorm(40), 1)
x <- sort(unique(v)); n <- length(x); idx <- match(v, x)
b <- approx(x[c(1, n %/% 2, n)], c(-4, 0, -4), xout = x)$y
exact <- fit(idx, idx, x, b, rep(1, 40), c(1L, n %/% 2L, n))
str(exact)

xc <- c(-Inf, 0, 0.5, 1, 1.5, 2, Inf)
bc <- c(-Inf, -2, -1, 0, -1, -2, -Inf)
l <- c(1L, 2L, 2L, 3L, 4L, 4L, 5L, 6L, 3L)
r <- c(3L, 4L, 3L, 5L, 5L, 7L, 7L, 7L, 3L)
censored <- fit(l, r, xc, bc, c(1, 2, 1, 1, 0.5, 1, 1, 1, 1), c(2L, 4L, 6L), FALSE)
str(censored)
# Restarted from its own result.
k <- match(censored[[1]], xc)
b2 <- rep(-Inf, length(xc))
b2[min(k):max(k)] <- approx(censored[[1]], censored[[2]], xout = xc[min(k):max(k)])$y
str(fit(l, r, xc, b2, c(1, 2, 1, 1, 0.5, 1, 1, 1, 1), as.integer(k)))
# One observation on a finite grid, and no observation at all.
str(fit(1L, 3L, c(0, 1, 2), c(-1, 0, -1), 1, c(1L, 2L, 3L)))
str(fit(integer(0), integer(0), c(0, 1, 2), c(-1, 0, -1), numeric(0), c(1L, 3L)))

# Two-point grids with an interval over the whole grid (the derivative
# routine's tail corrections have no grid point to go to), directly and as
# lcfit() builds them.
two <- fit(c(1L, 2L, 1L), c(1L, 2L, 2L), c(0, 1), c(0, 0), c(1, 3, 2), c(1L, 2L))
stopifnot(is.finite(two[[3]]))
str(fit(1L, 2L, c(0, 1), c(0, 0), 1, c(1L, 2L), FALSE))
str(lcfit(cbind(c(0, 1, 0), c(0, 1, 1)), resolution = 1)$loglik)
str(lcfit(cbind(c(0, 1, 0), c(0, 1, 1)), resolution = 1.5)$loglik)

# Starts the fit must mend: a shallow right tail, observations of zero
# probability, a weight-0 exact observation at zero density; and a grid on
# which no start works (NULL).
xs <- c(-0.004, 0, 0.004, 0.01, 0.017, 0.019, 0.021, 0.026, 0.03, 0.057, 0.059)
mended <- list(
  fit(c(2L, 5L, 7L, 3L, 8L, 9L, 1L), c(4L, 6L, 7L, 12L, 11L, 10L, 12L), c(xs, Inf),
      c(-0.02 * (xs + 0.004), -Inf), rep(1, 7), c(1L, 11L)),
  fit(c(1L, 2L, 3L, 4L), c(1L, 3L, 3L, 5L), c(0, 1, 2, 3, 4), c(-Inf, -1, 0, -1, -Inf),
      c(1, 1, 2, 1), c(2L, 3L, 4L)),
  fit(c(1L, 2L, 3L, 4L), c(1L, 2L, 3L, 4L), c(0, 1, 2, 3, 4), c(-Inf, -1, 0, -1, -Inf),
      c(0, 1, 1, 1), c(2L, 3L, 4L)),
  fit(c(1L, 3L, 4L, 2L), c(2L, 3L, 6L, 4L), c(-Inf, 0, 1, 2, 3, Inf),
      c(-Inf, -Inf, 0, -0.5, -1, -Inf), rep(1, 4), c(3L, 5L))
)
for (res in mended) stopifnot(is.finite(res[[3]]), all(is.finite(res[[2]])))
stopifnot(is.null(fit(c(1L, 3L, 2L), c(2L, 4L, 3L), c(-Inf, 0, 1, Inf), c(-Inf, -Inf, 0, -Inf),
                      c(1, 1, 1), c(2L, 3L))))

bad <- list(
  list(1, 2L, xc, bc, 1, c(2L, 4L)),
  list(1L, integer(0), xc, bc, 1, c(2L, 4L)),
  list(1L, 2L, 1:7, bc, 1, c(2L, 4L)),
  list(1L, 2L, xc, bc[1:3], 1, c(2L, 4L)),
  list(c(1L, 2L), c(2L, 3L), xc, bc, 1, c(2L, 4L)),
  list(1L, 2L, xc, bc, 1, c(2, 4)),
  list(0L, 2L, xc, bc, 1, c(2L, 4L)),
  list(1L, 99L, xc, bc, 1, c(2L, 4L)),
  list(NA_integer_, 2L, xc, bc, 1, c(2L, 4L)),
  list(1L, 2L, xc, bc, 1, 4L),
  list(1L, 2L, xc, bc, 1, c(4L, 2L)),
  list(1L, 2L, xc, bc, 1, c(2L, 8L)),
  list(1L, 2L, xc, bc, 1, c(1L, 4L)),
  list(1L, 2L, xc, bc, 1, c(2L, 7L)),
  list(1L, 2L, numeric(0), numeric(0), 1, c(1L, 2L)),
  list(1L, 2L, xc, bc, -1, c(2L, 4L)),
  list(1L, 2L, xc, bc, NaN, c(2L, 4L)),
  list(1L, 2L, xc, bc, Inf, c(2L, 4L)),
  list(3L, 2L, xc, bc, 1, c(2L, 4L)),
  list(1L, 1L, xc, bc, 1, c(2L, 4L)),
  list(7L, 7L, xc, bc, 1, c(2L, 4L)),
  list(1L, 2L, c(-Inf, 0, 1, 0.5, 1.5, 2, Inf), bc, 1, c(2L, 4L)),
  list(1L, 2L, c(-Inf, 0, 0.5, 0.5, 1.5, 2, Inf), bc, 1, c(2L, 4L)),
  list(1L, 2L, c(0, Inf), c(0, 0), 1, c(1L, 2L)),
  list(1L, 3L, c(-Inf, 0, Inf), c(0, 0, 0), 1, c(2L, 3L)),
  list(-2^30:2^30, 2L, xc, bc, 1, c(2L, 4L)),
  list(1L, 2L, 1:2^31, bc, 1, c(2L, 4L))
)
for (args in bad) {
  stopifnot(is.null(fit(args[[1]], args[[2]], args[[3]], args[[4]], args[[5]], args[[6]])))
}
stopifnot(is.null(fit(1L, 2L, xc, bc, 1, c(2L, 4L), 1)))
cat("univariate calls done\n")
